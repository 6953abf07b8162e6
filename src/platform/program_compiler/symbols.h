// The compiler's symbols and storage: the program's variables (from the input
// data set where it has them), its arrays, and the number slots and
// character cells of variables, constants and temporaries.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/missing.h"
#include "platform/program_compiler/compiler_parts.h"

namespace tavro::platform::program_compiler {

class Symbols {
public:
    Symbols(CompiledProgram& program, const std::vector<DataVariable>& data);

    // Storage: a new number slot or character cell with its initial value; a
    // fixed cell keeps its length (a variable's).
    std::int32_t new_number(double init = missing_value());
    std::int32_t new_cell(std::string init = {}, bool fixed = false);
    // The slot or cell of a constant, one for each distinct value.
    std::int32_t constant(double v);
    std::int32_t text_constant(const std::string& t);
    // A format read from the program, by index.
    std::int32_t add_format(const FormatSpec& spec);

    // The variable of that upper-case key, or null.
    Variable* find_var(const std::string& key);
    // A variable met for the first time: from the data set when it is there,
    // else of the given type.
    Variable* make_var(const std::string& name, bool character, std::int32_t length);
    // The variable of that name, made numeric when it is new.
    Variable* declared_var(const std::string& name);
    // A variable read by an expression.
    Variable* use_var(const std::string& name);
    // A hidden variable: a SELECT subject.
    Variable& held_var();
    // An element of a temporary array: hidden, retained.
    Variable& temporary_element(bool character, std::int32_t length);
    // Gives a variable's slot or cell its initial value.
    void set_initial(const Variable* v);

    // The array of that upper-case name, or -1.
    std::int32_t find_array(const std::string& key) const;
    // Defines an array; members are its variables (null for temporary
    // elements), elementLength the length of a character element.
    void add_array(ArrayDef def, std::vector<Variable*> members, std::int32_t elementLength);
    const ArrayDef& array(std::int32_t a) const { return program_.arrays[static_cast<std::size_t>(a)]; }
    std::int32_t element_length(std::int32_t a) const { return elementLength_[static_cast<std::size_t>(a)]; }
    // Marks every variable of an array read, or assigned.
    void mark_array_referenced(std::int32_t a);
    void mark_array_assigned(std::int32_t a, std::int32_t line);

private:
    CompiledProgram& program_;
    std::map<std::string, std::pair<std::int32_t, const DataVariable*>> data_;  // by key: number and variable
    std::map<std::string, Variable*> vars_;
    std::deque<Variable> heldVars_;  // hidden cells: SELECT subjects, temporary arrays
    std::vector<std::vector<Variable*>> arrayVars_;
    std::vector<std::int32_t> elementLength_;
    std::map<std::uint64_t, std::int32_t> constants_;  // by bit pattern
    std::map<std::string, std::int32_t> textConstants_;
};

}  // namespace tavro::platform::program_compiler
