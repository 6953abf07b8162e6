/*
 * Fills the tables of a CompiledProgram and hands back indexes into them, which stay valid because
 * entries are only appended here. Number slots and character cells are counted separately, so a
 * variable's slot has meaning only together with its character flag. Names go through upper() to
 * become keys, and a lookup that misses leads to make_var, which takes type and length from the
 * input data when the name is there. Hidden variables live in heldVars_ and have no key, so no
 * lookup by name finds them.
 */
#include "platform/program_compiler/symbols.h"

#include <algorithm>
#include <cstring>

#include "platform/options.h"

namespace tavro::platform::program_compiler {

Symbols::Symbols(CompiledProgram& program, const std::vector<DataVariable>& data) : program_(program) {
    // Numbers start at 1, so data[0] gets 1. The map keeps pointers into data, which must
    // therefore outlive this object unchanged. If two names give the same key, the later one wins.
    for (std::size_t i = 0; i < data.size(); ++i) data_[upper(data[i].name)] = {static_cast<std::int32_t>(i + 1), &data[i]};
}

std::int32_t Symbols::new_number(double init) {
    program_.numberInit.push_back(init);
    return static_cast<std::int32_t>(program_.numberInit.size() - 1);
}

std::int32_t Symbols::new_cell(std::string init, bool fixed) {
    program_.charInit.push_back(std::move(init));
    program_.charFixed.push_back(fixed);
    return static_cast<std::int32_t>(program_.charInit.size() - 1);
}

std::int32_t Symbols::constant(double v) {
    // Comparing bits keeps 0.0 and -0.0 in separate slots and lets a NaN find its own slot again,
    // which == on doubles would not.
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    auto it = constants_.find(bits);
    if (it != constants_.end()) return it->second;
    const std::int32_t s = new_number(v);
    constants_[bits] = s;
    return s;
}

std::int32_t Symbols::text_constant(const std::string& t) {
    auto it = textConstants_.find(t);
    if (it != textConstants_.end()) return it->second;
    const std::int32_t c = new_cell(t);
    textConstants_[t] = c;
    return c;
}

std::int32_t Symbols::add_format(const FormatSpec& spec) {
    program_.formats.push_back(spec);
    return static_cast<std::int32_t>(program_.formats.size() - 1);
}

Variable* Symbols::find_var(const std::string& key) {
    auto it = vars_.find(key);
    return it == vars_.end() ? nullptr : it->second;
}

Variable* Symbols::make_var(const std::string& name, bool character, std::int32_t length) {
    const std::string key = upper(name);
    // The limit spares names from the input data. Checking before anything is appended means a
    // throw leaves no half-made variable behind.
    if (name.size() > static_cast<std::size_t>(program_.maxNameLength) && data_.find(key) == data_.end()) {
        throw NameTooLong{name};
    }
    Variable& v = program_.variables.emplace_back();
    v.name = name;
    v.key = key;
    auto d = data_.find(key);
    if (d != data_.end()) {
        v.number = d->second.first;
        v.character = d->second.second->character;
        v.length = d->second.second->character ? d->second.second->length : 8;
    } else {
        v.character = character;
        v.length = character ? std::clamp(length, 1, kMaxCharLength) : 8;
    }
    if (v.character) {
        v.slot = new_cell(std::string(static_cast<std::size_t>(v.length), ' '), true);
    } else {
        v.slot = new_number();
    }
    // The map holds the element's address, so program_.variables must not move its elements while
    // this object is in use.
    vars_[key] = &v;
    return &v;
}

Variable* Symbols::declared_var(const std::string& name) {
    Variable* v = find_var(upper(name));
    return v != nullptr ? v : make_var(name, false, 8);
}

Variable* Symbols::use_var(const std::string& name) {
    Variable* v = declared_var(name);
    v->referenced = true;
    return v;
}

Variable& Symbols::held_var() { return heldVars_.emplace_back(); }

Variable& Symbols::temporary_element(bool character, std::int32_t length) {
    Variable& v = heldVars_.emplace_back();
    v.character = character;
    v.length = character ? length : 8;
    v.slot = character ? new_cell(std::string(static_cast<std::size_t>(v.length), ' '), true) : new_number();
    v.retained = true;
    (character ? program_.retainCells : program_.retainSlots).push_back(v.slot);
    return v;
}

void Symbols::set_initial(const Variable* v) {
    if (v->character) {
        std::string t = v->initialText;
        // Fits the text to the fixed length: with length 3, "AB" gains one blank and "ABCD"
        // becomes "ABC".
        t.resize(static_cast<std::size_t>(v->length), ' ');
        program_.charInit[static_cast<std::size_t>(v->slot)] = t;
    } else {
        program_.numberInit[static_cast<std::size_t>(v->slot)] = v->initialNumber;
    }
}

std::int32_t Symbols::find_array(const std::string& key) const {
    for (std::size_t i = 0; i < program_.arrays.size(); ++i) {
        if (upper(program_.arrays[i].name) == key) return static_cast<std::int32_t>(i);
    }
    return -1;
}

void Symbols::add_array(ArrayDef def, std::vector<Variable*> members, std::int32_t elementLength) {
    // The three lists grow together, so one array index serves them all.
    elementLength_.push_back(elementLength);
    program_.arrays.push_back(std::move(def));
    arrayVars_.push_back(std::move(members));
}

void Symbols::mark_array_referenced(std::int32_t a) {
    for (Variable* v : arrayVars_[static_cast<std::size_t>(a)]) {
        // Temporary elements are null here and are skipped.
        if (v != nullptr) v->referenced = true;
    }
}

void Symbols::mark_array_assigned(std::int32_t a, std::int32_t line) {
    for (Variable* v : arrayVars_[static_cast<std::size_t>(a)]) {
        if (v != nullptr) mark_assigned(v, line);
    }
}

}  // namespace tavro::platform::program_compiler
