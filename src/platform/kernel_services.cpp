#include "platform/kernel_services.h"

#include <chrono>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "host/anchor.h"
#include "platform/host.h"

namespace tavro::platform {

namespace {

// The journal is the host's log; its handle is only a token.
int g_journal_token = 0;

Severity journal_severity(std::int32_t severity) {
    if (severity <= kJournalSeverityAll) return Severity::Plain;
    if (severity <= kJournalSeverityNote) return Severity::Note;
    if (severity == kJournalSeverityWarning) return Severity::Warning;
    return Severity::Error;
}

void* journal() { return &g_journal_token; }

std::int32_t journal_message(void* j, std::int32_t severity, std::uint32_t id, const MsgArg* args, std::int32_t count) {
    if (j == nullptr) return -1;
    Host& h = Host::active();
    h.log.write(journal_severity(severity),
                h.messageText(msg::journal::kSet, journal_message_number(id), args, count, nullptr));
    return 0;
}

std::int32_t journal_text(void* j, std::int32_t severity, const char* format, const MsgArg* args, std::int32_t count) {
    if (j == nullptr) return -1;
    Host::active().log.write(journal_severity(severity), format_message(format != nullptr ? format : "", args, count));
    return 0;
}

std::int32_t journal_status(void* j, std::int32_t severity, std::uint32_t status) {
    if (j == nullptr) return -1;
    Host& h = Host::active();
    const CatalogueEntry* e = h.catalogue.find(msg::journal::kSet, journal_message_number(status));
    h.log.write(journal_severity(severity), e != nullptr ? std::string(e->text) : status_text(status));
    return 0;
}

double clock_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

// Word 0 the process id, 1 and 2 user and system microseconds, 3 a counter
// that differs between processes and calls (the steady clock in
// nanoseconds), 4 the page faults.
std::int32_t process_statistics(std::uint64_t* record, std::int32_t words) {
    if (record == nullptr || words <= 0) return -1;
    std::uint64_t w[5] = {};
    w[0] = static_cast<std::uint64_t>(::getpid());
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        w[1] = static_cast<std::uint64_t>(usage.ru_utime.tv_sec) * 1000000u + static_cast<std::uint64_t>(usage.ru_utime.tv_usec);
        w[2] = static_cast<std::uint64_t>(usage.ru_stime.tv_sec) * 1000000u + static_cast<std::uint64_t>(usage.ru_stime.tv_usec);
        w[4] = static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
    }
    w[3] = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (w[0] << 40);
    for (std::int32_t i = 0; i < words; ++i) record[i] = i < 5 ? w[i] : 0;
    return 0;
}

// Bytes 116 to 119 hold ECX of CPUID leaf 1, so bit 6 of byte 119 is its bit
// 30, the RDRAND flag.
const std::uint8_t* processor_record() {
    static const auto record = [] {
        struct Record {
            std::uint8_t bytes[kProcessorRecordBytes] = {};
        } r;
#if defined(__x86_64__) || defined(__i386__)
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) std::memcpy(r.bytes + 116, &ecx, 4);
#endif
        return r;
    }();
    return record.bytes;
}

}  // namespace

void install_kernel_services(KernelHandle* handle) {
    handle->jqJournal = &journal;
    handle->jqlMessage = &journal_message;
    handle->jqlMessageToJnl = &journal_text;
    handle->jqlStatusToJnl = &journal_status;
    handle->jqzdttme = &clock_seconds;
    handle->jqzstats = &process_statistics;
    handle->jqzinfo = &processor_record;
}

}  // namespace tavro::platform
