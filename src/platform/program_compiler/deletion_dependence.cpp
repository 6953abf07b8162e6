// The dependence of a program's deletions on chosen values, by taint
// analysis over the register code.
//
// Places: the number slots 0 .. N-1 and the character cells, numbered
// N .. N+C-1. A place is tainted where its value can differ with the
// sources' values. The analysis runs forward over the instructions:
//
// - data: an instruction that writes a place taints it when it reads a
//   tainted place, or when whether it runs at all is tainted (below); a
//   scalar write clears the taint of a place otherwise, a store into an
//   array element (which element is not known) only adds to it;
// - control: an instruction's execution is tainted when it is control
//   dependent on a branch whose condition reads a tainted place or whose
//   own execution is tainted. Control dependence comes from the
//   post-dominators of the flow graph (Cooper, Harvey and Kennedy's
//   iteration over the reverse graph), with a run's end (HALT, DELETE,
//   a run error, a loop budget spent) as the exit node.
//
// Both parts feed each other, so they are iterated together until nothing
// changes; every step only adds taint, so the iteration ends. A DELETE whose
// execution is tainted is a deletion that depends on the sources.
#include "platform/program_compiler/deletion_dependence.h"

#include <algorithm>
#include <vector>

#include "platform/program_compiler/functions.h"

namespace tavro::platform::program_compiler {

namespace {

// A set of places, one bit each.
class Places {
public:
    explicit Places(std::size_t count = 0) : words_((count + 63) / 64, 0) {}
    bool has(std::int32_t place) const { return (words_[word(place)] >> bit(place) & 1u) != 0; }
    void add(std::int32_t place) { words_[word(place)] |= std::uint64_t{1} << bit(place); }
    void remove(std::int32_t place) { words_[word(place)] &= ~(std::uint64_t{1} << bit(place)); }
    // Adds the other set; true when this set grew.
    bool join(const Places& other) {
        bool grew = false;
        for (std::size_t i = 0; i < words_.size(); ++i) {
            const std::uint64_t w = words_[i] | other.words_[i];
            grew = grew || w != words_[i];
            words_[i] = w;
        }
        return grew;
    }
    bool operator==(const Places& other) const { return words_ == other.words_; }

private:
    static std::size_t word(std::int32_t place) { return static_cast<std::size_t>(place) / 64; }
    static unsigned bit(std::int32_t place) { return static_cast<unsigned>(place) % 64; }
    std::vector<std::uint64_t> words_;
};

// What one instruction reads and writes, as places; the condition of a
// branch is the part of the reads that decides where the run goes on.
struct Access {
    std::vector<std::int32_t> reads;
    std::vector<std::int32_t> condition;
    std::vector<std::int32_t> writes;
    bool weak = false;  // the writes are the elements of an array, one of which is written
};

class Analysis {
public:
    Analysis(const CompiledProgram& p, std::int32_t source)
        : p_(p),
          n_(static_cast<std::int32_t>(p.code.size())),
          numbers_(static_cast<std::int32_t>(p.numberInit.size())),
          places_(static_cast<std::size_t>(numbers_) + p.charInit.size()) {
        accesses_.reserve(static_cast<std::size_t>(n_));
        for (const Instruction& in : p.code) accesses_.push_back(access_of(in));
        entry_ = Places(places_);
        if (source >= 0 && source < numbers_) entry_.add(source);
        for (std::int32_t s : p.retainSlots) entry_.add(s);
        for (std::int32_t c : p.retainCells) entry_.add(numbers_ + c);
        flow_graph();
        post_dominators();
        control_dependence();
    }

    bool delete_depends() {
        std::vector<bool> tainted(static_cast<std::size_t>(n_), false);
        for (;;) {
            const std::vector<Places> in = taint_at_each(tainted);
            if (!spread_execution_taint(in, tainted)) break;
        }
        for (std::int32_t i = 0; i < n_; ++i)
            if (p_.code[static_cast<std::size_t>(i)].op == Op::Delete && tainted[static_cast<std::size_t>(i)]) return true;
        return false;
    }

private:
    std::int32_t num(std::int32_t slot) const { return slot; }
    std::int32_t chr(std::int32_t cell) const { return numbers_ + cell; }

    void arguments(const Instruction& in, std::vector<std::int32_t>& out) const {
        for (std::int32_t k = 0; k < in.count; ++k) {
            const Argument& a = p_.arguments[static_cast<std::size_t>(in.target + k)];
            out.push_back(a.character ? chr(a.index) : num(a.index));
        }
    }

    void elements(const Instruction& in, bool character, std::vector<std::int32_t>& out) const {
        for (std::int32_t e : p_.arrays[static_cast<std::size_t>(in.target)].elements) out.push_back(character ? chr(e) : num(e));
    }

    Access access_of(const Instruction& in) const {
        Access x;
        switch (in.op) {
        case Op::Halt: case Op::Delete: case Op::Jmp: case Op::BackJmp: case Op::Unmatched: break;
        case Op::Mov: case Op::Neg: case Op::Not: case Op::Fn1:
            x.reads = {num(in.a)};
            x.writes = {num(in.d)};
            break;
        case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Pow: case Op::MinOp: case Op::MaxOp:
        case Op::And: case Op::Or: case Op::Eq: case Op::Ne: case Op::Lt: case Op::Le: case Op::Gt: case Op::Ge:
        case Op::Fn2:
            x.reads = {num(in.a), num(in.b)};
            x.writes = {num(in.d)};
            break;
        case Op::Jf: case Op::Jt:
            x.reads = x.condition = {num(in.a)};
            break;
        case Op::JLtF: case Op::JLeF: case Op::JGtF: case Op::JGeF: case Op::JEqF: case Op::JNeF:
        case Op::LoopInit:
            x.reads = x.condition = {num(in.a), num(in.b)};
            break;
        case Op::LoopTest:
            x.reads = x.condition = {num(in.d), num(in.a), num(in.b)};
            break;
        case Op::FnN:
            arguments(in, x.reads);
            x.writes = {num(in.d)};
            break;
        case Op::InNum:
            x.reads = {num(in.a)};
            arguments(in, x.reads);
            x.writes = {num(in.d)};
            break;
        case Op::LoadElem: case Op::LoadElemC:
            x.reads = x.condition = {num(in.a)};
            elements(in, in.op == Op::LoadElemC, x.reads);
            x.writes = {in.op == Op::LoadElemC ? chr(in.d) : num(in.d)};
            break;
        case Op::StoreElem: case Op::StoreElemC:
            x.reads = {in.op == Op::StoreElemC ? chr(in.a) : num(in.a), num(in.b)};
            x.condition = {num(in.b)};
            elements(in, in.op == Op::StoreElemC, x.writes);
            x.weak = true;
            break;
        case Op::SAssign: case Op::SCopy:
            x.reads = {chr(in.a)};
            x.writes = {chr(in.d)};
            break;
        case Op::Concat:
            x.reads = {chr(in.a), chr(in.b)};
            x.writes = {chr(in.d)};
            break;
        case Op::SCmp:
            x.reads = {chr(in.a), chr(in.b)};
            x.writes = {num(in.d)};
            break;
        case Op::SFn:
            arguments(in, x.reads);
            x.writes = {char_function_gives_number(static_cast<FnCode>(in.code)) ? num(in.d) : chr(in.d)};
            break;
        case Op::SInChar:
            x.reads = {chr(in.a)};
            arguments(in, x.reads);
            x.writes = {num(in.d)};
            break;
        case Op::NumToChar:
            x.reads = {num(in.a)};
            x.writes = {chr(in.d)};
            break;
        case Op::CharToNum:
            x.reads = {chr(in.a)};
            x.writes = {num(in.d)};
            break;
        }
        return x;
    }

    // The successors of every instruction; n_ is the exit.
    void flow_graph() {
        successors_.assign(static_cast<std::size_t>(n_), {});
        predecessors_.assign(static_cast<std::size_t>(n_) + 1, {});
        for (std::int32_t i = 0; i < n_; ++i) {
            const Instruction& in = p_.code[static_cast<std::size_t>(i)];
            const std::int32_t next = std::min(i + 1, n_);
            std::vector<std::int32_t>& s = successors_[static_cast<std::size_t>(i)];
            switch (in.op) {
            case Op::Halt: case Op::Delete: case Op::Unmatched: s = {n_}; break;
            case Op::Jmp: s = {in.target}; break;
            case Op::BackJmp: s = {in.target, n_}; break;  // the loop budget may end the run
            case Op::Jf: case Op::Jt: case Op::JLtF: case Op::JLeF: case Op::JGtF: case Op::JGeF: case Op::JEqF:
            case Op::JNeF: case Op::LoopTest:
                s = {next, std::min(in.target, n_)};
                break;
            case Op::LoopInit: case Op::LoadElem: case Op::LoadElemC: case Op::StoreElem: case Op::StoreElemC:
                s = {next, n_};  // a run error ends the run
                break;
            default: s = {next}; break;
            }
            std::sort(s.begin(), s.end());
            s.erase(std::unique(s.begin(), s.end()), s.end());
            for (std::int32_t t : s) predecessors_[static_cast<std::size_t>(t)].push_back(i);
        }
    }

    // The immediate post-dominator of every instruction (the exit's is
    // itself): dominators of the reverse graph, rooted at the exit.
    void post_dominators() {
        const auto size = static_cast<std::size_t>(n_) + 1;
        std::vector<std::int32_t> order;  // postorder of the reverse graph
        std::vector<std::int32_t> number(size, -1);
        std::vector<bool> seen(size, false);
        std::vector<std::pair<std::int32_t, std::size_t>> stack{{n_, 0}};
        seen[static_cast<std::size_t>(n_)] = true;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const std::vector<std::int32_t>& preds = predecessors_[static_cast<std::size_t>(node)];
            if (next < preds.size()) {
                const std::int32_t p = preds[next++];
                if (!seen[static_cast<std::size_t>(p)]) {
                    seen[static_cast<std::size_t>(p)] = true;
                    stack.emplace_back(p, 0);
                }
                continue;
            }
            number[static_cast<std::size_t>(node)] = static_cast<std::int32_t>(order.size());
            order.push_back(node);
            stack.pop_back();
        }
        ipdom_.assign(size, -1);
        ipdom_[static_cast<std::size_t>(n_)] = n_;
        auto intersect = [&](std::int32_t a, std::int32_t b) {
            while (a != b) {
                while (number[static_cast<std::size_t>(a)] < number[static_cast<std::size_t>(b)]) a = ipdom_[static_cast<std::size_t>(a)];
                while (number[static_cast<std::size_t>(b)] < number[static_cast<std::size_t>(a)]) b = ipdom_[static_cast<std::size_t>(b)];
            }
            return a;
        };
        for (bool changed = true; changed;) {
            changed = false;
            for (auto it = order.rbegin(); it != order.rend(); ++it) {
                const std::int32_t b = *it;
                if (b == n_) continue;
                std::int32_t best = -1;
                for (std::int32_t s : successors_[static_cast<std::size_t>(b)]) {
                    if (ipdom_[static_cast<std::size_t>(s)] < 0) continue;
                    best = best < 0 ? s : intersect(s, best);
                }
                if (best >= 0 && ipdom_[static_cast<std::size_t>(b)] != best) {
                    ipdom_[static_cast<std::size_t>(b)] = best;
                    changed = true;
                }
            }
        }
    }

    // For every instruction, the branches it is control dependent on.
    void control_dependence() {
        dependsOn_.assign(static_cast<std::size_t>(n_), {});
        for (std::int32_t b = 0; b < n_; ++b) {
            const std::vector<std::int32_t>& s = successors_[static_cast<std::size_t>(b)];
            if (s.size() < 2) continue;
            const std::int32_t stop = ipdom_[static_cast<std::size_t>(b)];
            for (std::int32_t runner : s) {
                while (runner != stop && runner >= 0 && runner != n_) {
                    dependsOn_[static_cast<std::size_t>(runner)].push_back(b);
                    runner = ipdom_[static_cast<std::size_t>(runner)];
                }
            }
        }
    }

    bool any(const Places& t, const std::vector<std::int32_t>& places) const {
        return std::any_of(places.begin(), places.end(), [&](std::int32_t k) { return t.has(k); });
    }

    // The tainted places before each instruction, given the instructions
    // whose execution is tainted.
    std::vector<Places> taint_at_each(const std::vector<bool>& executionTainted) const {
        std::vector<Places> in(static_cast<std::size_t>(n_), Places(places_));
        if (n_ == 0) return in;
        in[0].join(entry_);
        for (bool changed = true; changed;) {
            changed = false;
            for (std::int32_t i = 0; i < n_; ++i) {
                const Access& x = accesses_[static_cast<std::size_t>(i)];
                Places out = in[static_cast<std::size_t>(i)];
                const bool t = executionTainted[static_cast<std::size_t>(i)] || any(out, x.reads);
                for (std::int32_t w : x.writes) {
                    if (t) out.add(w);
                    else if (!x.weak) out.remove(w);
                }
                for (std::int32_t s : successors_[static_cast<std::size_t>(i)])
                    if (s != n_ && in[static_cast<std::size_t>(s)].join(out)) changed = true;
            }
        }
        return in;
    }

    // Taints the execution of the instructions that depend on a tainted
    // branch, transitively; true when any became tainted.
    bool spread_execution_taint(const std::vector<Places>& in, std::vector<bool>& tainted) const {
        bool grew = false;
        for (bool changed = true; changed;) {
            changed = false;
            for (std::int32_t i = 0; i < n_; ++i) {
                if (tainted[static_cast<std::size_t>(i)]) continue;
                for (std::int32_t b : dependsOn_[static_cast<std::size_t>(i)]) {
                    const auto B = static_cast<std::size_t>(b);
                    if (!tainted[B] && !any(in[B], accesses_[B].condition)) continue;
                    tainted[static_cast<std::size_t>(i)] = true;
                    changed = grew = true;
                    break;
                }
            }
        }
        return grew;
    }

    const CompiledProgram& p_;
    std::int32_t n_;
    std::int32_t numbers_;
    std::size_t places_;
    Places entry_;
    std::vector<Access> accesses_;
    std::vector<std::vector<std::int32_t>> successors_;
    std::vector<std::vector<std::int32_t>> predecessors_;
    std::vector<std::int32_t> ipdom_;
    std::vector<std::vector<std::int32_t>> dependsOn_;
};

}  // namespace

bool deletion_depends_on(const CompiledProgram& program, std::int32_t source) {
    const bool deletes = std::any_of(program.code.begin(), program.code.end(),
                                     [](const Instruction& in) { return in.op == Op::Delete; });
    if (!deletes || !program.compiled || program.errors != 0) return false;
    return Analysis(program, source).delete_depends();
}

}  // namespace tavro::platform::program_compiler
