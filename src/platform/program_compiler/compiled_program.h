// The compiled form of a step's programming statements: a flat array of
// register instructions over one vector of doubles (variables, constants and
// temporaries) and one vector of character cells, with the symbol chain that
// the procedure reads and the counters of the notes the runs raise.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/anchor.h"
#include "host/messages.h"
#include "platform/formats.h"

namespace tavro::platform::program_compiler {

// Kinds of run-time events that give a note, one note per kind and place.
enum class NoteKind : std::uint8_t { MissingGenerated, DivisionByZero, InvalidArgument, MathOverflow, InvalidData };

// Run statuses (nonzero ends the run): the place is in the program.
inline constexpr std::int32_t kRunSubscript = 1;      // array subscript out of range
inline constexpr std::int32_t kRunLoopControl = 2;    // invalid DO loop control (missing bound, BY 0)
inline constexpr std::int32_t kRunNoWhen = 3;         // SELECT without a matching WHEN and no OTHERWISE
inline constexpr std::int32_t kRunLoopLimit = 4;      // the loop budget of one run was spent

enum class Op : std::uint8_t {
    Halt,      // end of the run
    Delete,    // end of the run, observation deleted
    Mov,       // d = a
    Add, Sub, Mul, Div, Pow, Neg,
    MinOp, MaxOp,
    Not, And, Or,
    Eq, Ne, Lt, Le, Gt, Ge,         // numeric comparisons into 0/1
    Jmp,                            // pc = target
    Jf,                             // if a is false (missing or 0): pc = target
    Jt,                             // if a is true: pc = target
    JLtF, JLeF, JGtF, JGeF, JEqF, JNeF,  // if !(a op b): pc = target
    Fn1,                            // d = function code(a)
    Fn2,                            // d = function code(a, b)
    FnN,                            // d = function code over the argument list
    InNum,                          // d = a in the constant list
    LoadElem,                       // d = element b of array code
    StoreElem,                      // element b of array code = a
    LoopInit,                       // checks a loop's BY (a) and TO (b) values
    LoopTest,                       // if the index d is past TO a in direction of BY b: pc = target
    BackJmp,                        // pc = target, counting against the loop budget
    Unmatched,                      // SELECT fell through: run error
    // Character operations: operands in the character cells unless noted.
    SAssign,                        // variable cell d = a, blank-padded or cut to its length
    SCopy,                          // temporary d = a
    Concat,                         // d = a || b
    SCmp,                           // number d = (a compare b), comparison code in code
    SFn,                            // character function code over the argument list, result d
    SInChar,                        // number d = cell a among the constant list
    NumToChar,                      // cell d = BEST12. text of number a
    CharToNum,                      // number d = the number in cell a, missing with a note when none
    LoadElemC,                      // cell d = element b of character array code
    StoreElemC,                     // element b of character array code = cell a
};

// The comparison of two texts by SCmp, in its code byte.
enum class Comparison : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct Instruction {
    Op op = Op::Halt;
    std::uint8_t code = 0;   // function, comparison or array code
    std::int32_t d = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t target = 0;  // jump target, or argument-list start
    std::int32_t count = 0;   // argument count
    std::int32_t site = 0;    // place in the program, for notes and errors
};

// An argument of a variadic function: a number slot or a character cell.
struct Argument {
    std::int32_t index;
    bool character;
};

struct Site {
    std::int32_t line;
    std::int32_t column;
};

struct NoteCounter {
    NoteKind kind;
    std::int32_t site;
    std::int32_t function;  // function code for invalid arguments, -1 otherwise
    std::int64_t count;
};

struct ArrayDef {
    std::string name;
    bool character = false;
    std::vector<std::int32_t> elements;  // slots or cells
};

// One program variable with its storage.
struct Variable {
    std::string name;        // as first written
    std::string key;         // upper-case
    bool character = false;
    std::int32_t length = 8;
    bool lengthGiven = false;
    std::int32_t number = 0;  // data-set variable number
    bool assigned = false;
    std::int32_t assignedLine = 0;  // the first statement that assigns it
    bool retained = false;
    bool referenced = false;
    std::int32_t slot = -1;   // number slot or character cell
    double initialNumber = 0;
    std::string initialText;
    bool initialGiven = false;
    std::string label;
    std::string format;
    bool attributes = false;
    ProgramSymbol symbol{};
    ProgramAttributes attributeRecord{};
    ProgramCharStorage charStorage{};
};

// Marks a variable assigned by the statement at line, keeping the line of
// its first assignment.
inline void mark_assigned(Variable* v, std::int32_t line) {
    if (!v->assigned) v->assignedLine = line;
    v->assigned = true;
}

struct CompileMessage {
    Message message;
    std::int32_t line;
    std::int32_t column;
    std::string text;
};

// The compiler's workspace for one step.
struct CompiledProgram {
    // Statements handed over by the parser, in source order.
    struct Source {
        std::string text;
        std::int32_t line;
    };
    std::vector<Source> sources;
    std::int32_t maxNameLength = 32;  // VARNAMELEN: the longest name of a variable the program makes

    // Compilation.
    bool compiled = false;
    std::int32_t errors = 0;
    std::int32_t refused = 0;
    std::vector<CompileMessage> messages;  // compile-time messages, in order
    std::deque<Variable> variables;        // stable addresses
    std::vector<ArrayDef> arrays;
    std::vector<Instruction> code;
    std::vector<Argument> arguments;       // argument lists of variadic functions and IN lists
    std::vector<Site> sites;
    std::vector<double> numberInit;        // initial value of every number slot
    std::vector<std::string> charInit;     // initial value of every character cell
    std::vector<bool> charFixed;           // cells of variables keep their length
    std::vector<FormatSpec> formats;       // PUT and INPUT formats, by index
    std::vector<std::int32_t> resetSlots;  // assigned, not retained, not read: missing at each run
    std::vector<std::int32_t> resetCells;
    std::vector<std::int32_t> retainSlots;  // retained: back to their initial values when a run starts
    std::vector<std::int32_t> retainCells;

    // Run-time state.
    std::vector<double> numbers;
    std::vector<std::string> chars;
    std::vector<NoteCounter> notes;
    std::int32_t lastStatus = 0;
    std::int32_t lastSite = 0;
    bool deleted = false;
    std::int64_t loopBudget = 1'000'000'000;  // backward jumps allowed in one run
    ProgramSymbol* chain = nullptr;
};

// Compiles the handed-over statements. Variables of the input data set are
// taken from the table (null when there is none): name, type and length,
// numbered from 1 in table order.
struct DataVariable {
    std::string name;
    bool character;
    std::int32_t length;
};
void compile(CompiledProgram& program, const std::vector<DataVariable>& dataVariables);

// Sets every number slot and character cell to its initial value.
void initialise(CompiledProgram& program);
// Puts retained variables back to their initial values.
void restart(CompiledProgram& program);
// Runs the program once; 0 or a run status.
std::int32_t run(CompiledProgram& program);

// The name of a function code, for notes.
std::string_view function_name(std::int32_t code);

}  // namespace tavro::platform::program_compiler
