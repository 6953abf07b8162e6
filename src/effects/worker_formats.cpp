/*
 * Gives each worker its own set of host format objects, one per variable, together with a private
 * buffer for input and output text. zorvfmt builds the whole pool on the calling thread; a worker
 * then puts a number or a character value in its FormatEntry and calls JQFormatToORV; zorvftrm
 * takes everything down at the end. All arrays, and the FormatPool itself, live in one
 * PoolAllocator, while the format objects, the context and the extension are host objects that
 * must be released one by one before that allocator is destroyed.
 */
#include "effects/worker_formats.h"

#include <algorithm>
#include <cstring>

#include "host/services.h"
#include "util/pool_array.h"

namespace tavro {

namespace {

constexpr std::int32_t kAttachFormats = 70;
constexpr std::int32_t kDefaultWidth = 16;
constexpr std::int32_t kUnformattedNumberWidth = 12;
constexpr std::int32_t kWidthOfFormat = -1;
constexpr std::int32_t kWidthField = -2;
constexpr char kEncodingKey[] = "JQNLS.ORV_SESSION_CEI";
constexpr char32_t kFormatExtension[] = U"jqefmt";

// Formatted width and stored length of a variable under the width option.
void variable_widths(const VariableDescriptor* d, std::int32_t option, std::int32_t* width, std::int32_t* stored) {
    const bool formatted = d->format[0] != '\0';
    *stored = d->length;
    // For example, an unformatted character variable of length 8 gets width 8 under option -1, 16
    // under option 0 and 20 under option 20.
    if (option == kWidthOfFormat) {
        *width = formatted ? d->formatWidth : (d->type == kVariableCharacter ? d->length : kUnformattedNumberWidth);
    } else if (option == kWidthField) {
        *width = d->formatWidth;
    } else {
        *width = option == 0 ? kDefaultWidth : option;
    }
}

// Reads the variables' widths (first worker) and loads every worker's own
// format objects; false when a descriptor or a format is missing.
bool load_worker_formats(FormatPool* fp, std::int32_t formatWidthOption) {
    // Two passes are needed: the buffers of the second are sized by the longest widths over all
    // variables, which are known only when the first has ended.
    for (std::int32_t w = 0; w < fp->workerCount; ++w) {
        FormatEntry& e = fp->entries[w];
        e.variableFormats = pool_array<HostFormat*>(fp->pool, fp->variableCount);
        if (e.variableFormats == nullptr) return false;
        for (std::int32_t i = 0; i < fp->variableCount; ++i) {
            const VariableDescriptor* d = nullptr;
            if (xvname(fp->dataSet, fp->variableNumbers[i], &d) != 0 || d == nullptr) return false;
            // The descriptors are the same for every worker, so the shared arrays are filled once.
            if (w == 0) {
                std::int32_t width, stored;
                variable_widths(d, formatWidthOption, &width, &stored);
                fp->types[i] = d->type;
                fp->widths[i] = width;
                fp->formatWidths[i] = d->formatWidth;
                fp->decimals[i] = d->formatDecimals;
                fp->longestFormatted = std::max(fp->longestFormatted, width);
                // Numbers are passed through entry.number, so only character variables lengthen
                // the stored block.
                if (d->type == kVariableCharacter) fp->longestStored = std::max(fp->longestStored, stored);
            }
            if (xfrfilet(fp->dataSet, kAttachFormats, fp->variableNumbers[i], &e.variableFormats[i]) != 0 ||
                e.variableFormats[i] == nullptr)
                return false;
        }
    }
    for (std::int32_t w = 0; w < fp->workerCount; ++w) {
        FormatEntry& e = fp->entries[w];
        e.owner = fp;
        // One block serves both texts. With longestStored 8 and longestFormatted 16 it has 25
        // bytes: characters takes 0 to 8 with its terminating zero, and text starts at 9. The
        // formatted text has no room for a terminator, so readers must go by entry.length.
        e.characters = pool_array<char>(fp->pool, fp->longestStored + fp->longestFormatted + 1);
        if (e.characters == nullptr) return false;
        e.text = e.characters + fp->longestStored + 1;
    }
    return true;
}

void release_formats(FormatPool* fp) {
    // Also runs on a half-built pool, so it relies on pool_array handing out zeroed storage:
    // whatever was not reached yet must read as null.
    for (std::int32_t w = 0; fp->entries != nullptr && w < fp->workerCount; ++w) {
        HostFormat** formats = fp->entries[w].variableFormats;
        for (std::int32_t i = 0; formats != nullptr && i < fp->variableCount; ++i) {
            if (formats[i] != nullptr) xfrdel(formats[i]);
        }
    }
    // The context was created by the extension, so it goes first.
    if (fp->context != nullptr) fp->context->ops->destroy(fp->context);
    if (fp->extension != nullptr) fp->extension->ops->destroy(fp->extension);
}

}  // namespace

FormatPool* zorvfmt(DataSet* dataSet, const std::int32_t* variableNumbers, std::int32_t count, std::int32_t workers,
                    std::int32_t* statusCell, std::int32_t formatWidthOption) {
    *statusCell = kFormatPoolBadArguments;
    if (variableNumbers == nullptr || count < 1 || workers < 1) return nullptr;
    *statusCell = kFormatPoolNoObject;
    // From here a failure reports kFormatPoolNoObject, already in the cell, unless the encoding
    // lookup replaces it.
    KernelHandle* k = Exported_JQHandle;
    PoolCreateParms parms{};
    PoolAllocator* pool = k->jqPoolCreate(&parms, 0, "Format pool");
    if (pool == nullptr) return nullptr;
    auto* fp = pool_array<FormatPool>(pool, 1);
    if (fp == nullptr) {
        pool->ops->destroy(pool);
        return nullptr;
    }
    fp->pool = pool;
    fp->dataSet = dataSet;
    fp->workerCount = workers;
    fp->variableCount = count;
    fp->locale = k->locale;
    fp->entries = pool_array<FormatEntry>(pool, workers);
    fp->types = pool_array<std::int32_t>(pool, count);
    fp->widths = pool_array<std::int32_t>(pool, count);
    fp->formatWidths = pool_array<std::int32_t>(pool, count);
    fp->decimals = pool_array<std::int32_t>(pool, count);
    fp->variableNumbers = pool_array<std::int32_t>(pool, count);
    bool ok = fp->entries != nullptr && fp->types != nullptr && fp->widths != nullptr && fp->formatWidths != nullptr &&
              fp->decimals != nullptr && fp->variableNumbers != nullptr;
    // The pool keeps its own copy because zorvftrm needs the numbers again, when the caller's
    // array may be gone.
    if (ok) std::copy(variableNumbers, variableNumbers + count, fp->variableNumbers);
    std::int64_t size = 8;
    if (ok && k->jqNameValueGet(kEncodingKey, sizeof kEncodingKey - 1, kNameValueInt64, &fp->encoding, &size) != 0) {
        *statusCell = kFormatPoolNoEncoding;
        ok = false;
    }
    if (ok) {
        fp->extension = static_cast<KernelFormatExtension*>(k->jqExtensionLoad(kFormatExtension, 6, 0));
        fp->context = fp->extension != nullptr ? fp->extension->ops->createContext(fp->extension, nullptr) : nullptr;
        ok = fp->context != nullptr && load_worker_formats(fp, formatWidthOption);
    }
    // The objects are reached through arrays inside the pool, so they must be released before it
    // is destroyed.
    if (!ok) {
        release_formats(fp);
        pool->ops->destroy(pool);
        return nullptr;
    }
    *statusCell = kFormatPoolMade;
    return fp;
}

// The caller sets number, or characters and characterLength, beforehand. The function itself
// writes only to the entry and that entry's format object, so two threads must not share an entry.
std::int32_t JQFormatToORV(FormatEntry* entry, std::int32_t i) {
    FormatPool* fp = entry->owner;
    if (fp == nullptr || fp->pool == nullptr) return 1;
    if (i < 0 || i >= fp->variableCount) return 2;
    entry->length = 0;
    HostFormat* f = entry->variableFormats[i];
    if (f->inputKind == kFormatWide || f->outputKind == kFormatWide) return 1;  // no transcoder for wide text
    f->output = entry->text;
    f->capacity = fp->longestFormatted;
    // Cleared before the call so that a count left from an earlier value cannot pass for a result.
    f->produced = 0;
    if (fp->types[i] == kVariableNumeric) {
        f->value = &entry->number;
        f->valueLength = 8;
        f->decimals = fp->decimals[i];
    } else {
        f->value = entry->characters;
        f->valueLength = entry->characterLength;
        f->decimals = 0;
    }
    f->width = fp->widths[i];
    f->routine(f, 0);
    if (f->produced <= 0) return 3;
    entry->length = f->produced;
    return 0;
}

void zorvftrm(FormatPool** poolCell) {
    FormatPool* fp = *poolCell;
    if (fp == nullptr) return;
    release_formats(fp);
    // Needs dataSet and variableNumbers from the pool, so it comes before the destroy below.
    for (std::int32_t i = 0; i < fp->variableCount; ++i) xffile(fp->dataSet, kAttachFormats, &fp->variableNumbers[i], 1);
    // Copied out because fp lies in the storage that is about to be destroyed.
    PoolAllocator* pool = fp->pool;
    *poolCell = nullptr;
    pool->ops->destroy(pool);
}

}  // namespace tavro
