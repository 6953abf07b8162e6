// The risk-set mean file of a BY group (the paged score-row file of the
// robust covariance, explained variation and the proportional-hazards
// tests): opened before the fit, closed after the group's post-fit steps.
#include <algorithm>
#include <cstring>

#include "common/proc_context.h"
#include "common/records.h"
#include "driver/driver.h"
#include "host/messages.h"
#include "host/scratch_services.h"
#include "host/services.h"
#include "host/status.h"
#include "inference/risk_set_means.h"

namespace tavro {

namespace {

constexpr double kLargestExact = 9007199254740992.0;  // 2^53

// The page size for total bytes of rows of rowBytes: the largest page when
// the rows need more (or more than 2^53 bytes), the page unit when they fit
// one, else the total rounded up to whole units; never below one row; then
// as the host settles it.
std::int64_t page_size(const ProcContext* ctx, std::int64_t rowBytes) {
    if (ctx->options.scoreFileDefaultPage) return -1;
    PagedFileInfo info{};
    xcbinfo(&info);
    const std::int64_t rows = ctx->data.maxEventTimes;
    const double totalReal = static_cast<double>(rows) * static_cast<double>(rowBytes);
    const std::int64_t total = rows * rowBytes;
    std::int64_t page;
    if (totalReal > kLargestExact || total > info.largestPage) page = info.largestPage;
    else if (total <= info.pageUnit) page = info.pageUnit;
    else page = (total + info.pageUnit - 1) / info.pageUnit * info.pageUnit;
    page = std::max(page, rowBytes);
    xcbpgsz(&page, static_cast<double>(rowBytes), totalReal);
    return page;
}

}  // namespace

void open_score_row_file(ProcContext* ctx) {
    UtilityFile* f = ctx->data.scoreRowFile;
    if (f == nullptr) return;
    f->rowDoubles = risk_mean_layout(ctx).width();
    f->rowBytes = 8 * static_cast<std::int64_t>(f->rowDoubles);
    std::int64_t page = page_size(ctx, f->rowBytes);
    if (xcbopen(&page, ctx->options.scoreFileClass, &f->handle) < 0) {
        xpmlog(msg::kMeanFileOpenFailed, {MsgArg("COVS")});
        raise_return_code(ctx, kExitFile);
        xexit(ctx->returnCode, 0);
    }
    f->rowsPerPage = page / f->rowBytes;
}

void close_score_row_file(ProcContext* ctx) {
    UtilityFile* f = ctx->data.scoreRowFile;
    if (f == nullptr) return;
    if (f->handle != nullptr) xcbclos(f->handle);
    std::memset(static_cast<void*>(f), 0, sizeof *f);
}

}  // namespace tavro
