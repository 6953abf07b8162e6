// BY groups of the host's data sets: the BY variables, the order of their
// values, moving to the next group and the groups of other data sets.
#include <algorithm>
#include <string>
#include <vector>

#include "host/missing.h"
#include "host/whole_value.h"
#include "platform/data_set_calls.h"
#include "platform/host.h"

namespace tavro::platform {

namespace data_set_calls {

namespace {

// Two numbers in BY order: missing values first, in missing_rank's order.
int compare_numbers(double a, double b) {
    const bool ma = is_missing(a), mb = is_missing(b);
    if (ma || mb) {
        if (ma && mb) return missing_rank(a) - missing_rank(b);
        return ma ? -1 : 1;
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_cells(const Column& ca, std::int64_t ra, const Column& cb, std::int64_t rb) {
    if (ca.character) {
        const std::string_view a = ca.textAt(ra), b = cb.textAt(rb);
        const std::size_t n = std::max(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
            const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    }
    return compare_numbers(ca.numbers[static_cast<std::size_t>(ra)], cb.numbers[static_cast<std::size_t>(rb)]);
}

// Compares the BY values of two rows; sign as the BY order wants.
int compare_by(const DataSetObject& ds, std::int64_t a, std::int64_t b) {
    for (std::size_t k = 0; k < ds.byColumns.size(); ++k) {
        const Column& c = ds.table.columns[static_cast<std::size_t>(ds.byColumns[k])];
        int r = compare_cells(c, a, c, b);
        if (ds.byDescending[k]) r = -r;
        if (r != 0) return r;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- BY groups

std::int32_t by_rewind(DataSet* handle, std::int32_t where) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || ds->output) return 1;
    if (where == kRewindData) {
        ds->groupStart = ds->groupEnd = 0;
        ds->groupNumber = 0;
        ds->grouped = false;
        ds->position = 0;
        ds->current = -1;
        return 0;
    }
    if (where == kRewindGroup) {
        ds->position = ds->groupStart;
        return 0;
    }
    return 1;
}

namespace {

// Moves to the next BY group: its number, or 0 after the last group or on
// data out of BY order (the error logged).
std::int32_t next_group(DataSetObject* ds) {
    if (ds == nullptr || ds->output || (ds->flags & kDataSetError) != 0) return 0;
    const std::int64_t rows = ds->table.rows;
    // Without BY variables the whole data set is one group, an empty data set
    // too: its step reads no observation and says so.
    const bool firstOfWhole = ds->byColumns.empty() && ds->groupNumber == 0;
    if (ds->groupEnd >= rows && !firstOfWhole) return 0;
    ds->groupStart = ds->groupEnd;
    std::int64_t end = ds->groupStart + 1;
    if (ds->byColumns.empty()) {
        end = rows;
    } else {
        while (end < rows && compare_by(*ds, ds->groupStart, end) == 0) ++end;
        if (end < rows && !ds->notSorted && compare_by(*ds, end - 1, end) > 0) {
            Host::active().message(msg::host::kByOrder,
                                   {MsgArg(ds->table.name.c_str()), MsgArg(static_cast<long long>(end + 1))});
            ds->flags |= kDataSetError;
            return 0;
        }
    }
    ds->groupEnd = end;
    ds->grouped = true;
    ds->position = ds->groupStart;
    ds->current = -1;
    return static_cast<std::int32_t>(++ds->groupNumber);
}

// The BY values of a row: each BY variable's name, value (a text with its
// leading blanks, without the blanks that pad it) and the value as its
// format shows it (without the blanks of the format's width), and the
// variable with the row's value.
std::vector<ByValue> by_values(const DataSetObject& ds, std::int64_t row) {
    std::vector<ByValue> values;
    for (int k : ds.byColumns) {
        const Column& c = ds.table.columns[static_cast<std::size_t>(k)];
        ByValue v;
        v.name = c.name;
        v.variable = copied_definition(c);
        if (c.character) {
            v.value = Cell::of_text(std::string(text_value(c.textAt(row))));
            v.formatted = strip_blanks(format_text(c.textAt(row), c.format));
            const std::string_view text = c.textAt(row);
            v.variable.text.assign(text.begin(), text.end());
        } else {
            const double x = c.numbers[static_cast<std::size_t>(row)];
            v.value = Cell::of(x);
            v.formatted = strip_blanks(format_number(x, c.format));
            v.variable.numbers.push_back(x);
        }
        values.push_back(std::move(v));
    }
    return values;
}

}  // namespace

// Reads the next BY group: the group's number, or 0 after the last group or
// on data out of BY order. The items that the output system emits from now
// on belong to the group (to none after the last, or without BY variables).
std::int32_t by_next(DataSet* handle) {
    DataSetObject* ds = object(handle);
    const std::int32_t number = next_group(ds);
    if (number == 0 || ds->byColumns.empty()) Host::active().output.endByGroup();
    else Host::active().output.beginByGroup(number, by_values(*ds, ds->groupStart));
    return number;
}

std::int32_t by_sync(DataSet* referenceHandle, DataSet* otherHandle) {
    DataSetObject* ref = object(referenceHandle);
    DataSetObject* other = object(otherHandle);
    if (ref == nullptr || other == nullptr || ref->groupEnd <= ref->groupStart) return 1;
    std::vector<int> columns;
    for (int c : ref->byColumns) {
        const int k = other->table.find(ref->table.columns[static_cast<std::size_t>(c)].name);
        if (k < 0) return 1;
        if (other->table.columns[static_cast<std::size_t>(k)].character != ref->table.columns[static_cast<std::size_t>(c)].character) return 1;
        columns.push_back(k);
    }
    auto matches = [&](std::int64_t row) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const Column& a = ref->table.columns[static_cast<std::size_t>(ref->byColumns[k])];
            const Column& b = other->table.columns[static_cast<std::size_t>(columns[k])];
            if (compare_cells(a, ref->groupStart, b, row) != 0) return false;
        }
        return true;
    };
    std::int64_t start = 0;
    while (start < other->table.rows && !matches(start)) ++start;
    if (start >= other->table.rows) return 1;
    std::int64_t end = start + 1;
    while (end < other->table.rows && matches(end)) ++end;
    other->groupStart = start;
    other->groupEnd = end;
    other->grouped = true;
    other->position = start;
    other->current = -1;
    return 0;
}

std::int32_t by_list(DataSet* handle, DataSet* referenceHandle) {
    DataSetObject* ds = object(handle);
    DataSetObject* ref = object(referenceHandle);
    if (ds == nullptr || ref == nullptr) return 2;
    std::size_t found = 0;
    for (int c : ref->byColumns) {
        const Column& want = ref->table.columns[static_cast<std::size_t>(c)];
        const int k = ds->table.find(want.name);
        if (k >= 0 && ds->table.columns[static_cast<std::size_t>(k)].character == want.character) ++found;
    }
    if (found == ref->byColumns.size()) return 0;
    return found == 0 ? 2 : 1;
}

std::int32_t by_define(DataSet* handle, const std::int32_t* numbers, std::int32_t count, const std::uint8_t* descending,
                       std::int32_t notSorted) {
    DataSetObject* ds = object(handle);
    if (ds == nullptr || ds->output) return 1;
    ds->byColumns.clear();
    ds->byDescending.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t k = numbers[i] - 1;
        if (k < 0 || k >= static_cast<std::int32_t>(ds->table.columns.size())) return 1;
        ds->byColumns.push_back(k);
        ds->byDescending.push_back(descending != nullptr && descending[i] != 0);
    }
    ds->notSorted = notSorted != 0;
    return 0;
}

}  // namespace data_set_calls

using namespace data_set_calls;

bool DataSets::setBy(DataSetObject* ds, const std::vector<std::string>& names, const std::vector<bool>& descending,
                     bool notSorted, std::string* error) {
    ds->byColumns.clear();
    ds->byDescending.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int k = ds->table.find(names[i]);
        if (k < 0) {
            *error = "the BY variable " + names[i] + " is not in " + ds->table.name;
            return false;
        }
        ds->byColumns.push_back(k);
        ds->byDescending.push_back(i < descending.size() && descending[i]);
    }
    ds->notSorted = notSorted;
    return true;
}

bool DataSets::inputsReadWhole() const {
    return std::none_of(open_.begin(), open_.end(), [](const auto& ds) { return !ds->output && (ds->flags & kDataSetError) != 0; });
}

bool DataSets::readInByGroups() const {
    return std::any_of(open_.begin(), open_.end(), [](const auto& ds) { return !ds->output && !ds->byColumns.empty(); });
}

}  // namespace tavro::platform
