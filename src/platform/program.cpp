/*
 * Turns program text into items in two stages. A single character scan cuts the text into trimmed
 * statements, each with the line it starts on, and a second loop sorts them by first word into
 * steps, option items and invalid items. The index of the open step decides where a plain
 * statement goes. A scan error does not stop the second stage: the statements completed before it
 * are still grouped, and the error text travels beside them.
 */
#include "platform/program.h"

#include <cctype>

#include "platform/options.h"

namespace tavro::platform {

namespace {

// The cast matters because isspace is undefined for a negative char, which a byte above 127 can
// be.
bool is_word_end(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '=' || c == '(' || c == '/' || c == ';'; }

std::string_view trim_view(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

// The scan is in one of three states: inside quotes, inside a star comment, or in plain text. The
// checks run in that order of need, so a semicolon or a comment opener inside quotes is copied as
// text. Line counting continues in all of them.
std::vector<SourceStatement> split_statements(std::string_view text, std::string* error) {
    std::vector<SourceStatement> out;
    std::string current;
    int line = 1;
    int startLine = 0;
    int quoteLine = 0;
    char quote = 0;
    bool starComment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            current += c;
            if (c == '\n') ++line;
            if (c == quote) {
                // A doubled quote stands for a quote inside the string. Both characters are kept
                // and the string stays open, so 'it''s; ok' remains one string.
                if (i + 1 < text.size() && text[i + 1] == quote) {
                    current += text[++i];
                } else {
                    quote = 0;
                }
            }
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) {
                if (error != nullptr) *error = "the comment that begins at line " + std::to_string(line) + " is not closed";
                return out;
            }
            for (std::size_t k = i; k < end; ++k) {
                if (text[k] == '\n') ++line;
            }
            current += ' ';
            i = end + 1;
            continue;
        }
        if (c == '\n') ++line;
        // Block comments are skipped before this check, so a semicolon inside one does not end the
        // star comment. Quotes have no meaning here, and an apostrophe opens no string.
        if (starComment) {
            if (c == ';') starComment = false;
            continue;
        }
        // A star opens a comment only where a statement would begin; in x = a * b it is an
        // operator.
        if (trim_view(current).empty() && c == '*') {
            starComment = true;
            current.clear();
            continue;
        }
        if (c == ';') {
            const std::string_view body = trim_view(current);
            if (!body.empty()) out.push_back({std::string(body), startLine});
            current.clear();
            continue;
        }
        // The first nonblank character fixes the statement's line, so blank lines and comments
        // before it do not count.
        if (trim_view(current).empty() && !std::isspace(static_cast<unsigned char>(c))) {
            current.clear();
            startLine = line;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            quoteLine = line;
        }
        current += c;
    }
    // The unfinished statement is dropped, but the ones before it are still returned.
    if (quote != 0) {
        if (error != nullptr) *error = "the quoted string that begins at line " + std::to_string(quoteLine) + " is not closed";
    } else if (!trim_view(current).empty()) {
        // A last statement without its semicolon.
        out.push_back({std::string(trim_view(current)), startLine});
    }
    return out;
}

// Gives an empty string when the statement is blank or begins with a word end, such as "=1".
std::string first_word(std::string_view statement) {
    statement = trim_view(statement);
    std::size_t n = 0;
    while (n < statement.size() && !is_word_end(statement[n])) ++n;
    return upper(std::string(statement.substr(0, n)));
}

// The delimiter stays in the result: "x=1" gives "=1". The view points into the caller's text and
// must not outlive it.
std::string_view after_first_word(std::string_view statement) {
    statement = trim_view(statement);
    std::size_t n = 0;
    while (n < statement.size() && !is_word_end(statement[n])) ++n;
    return trim_view(statement.substr(n));
}

Program parse_program(std::string_view text) {
    Program program;
    std::vector<SourceStatement> statements = split_statements(text, &program.error);
    constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);
    std::size_t step = kNoStep;  // index of the open step
    // Harmless when no step is open, so a stray RUN adds no item. A last step that the text leaves
    // open keeps ended false.
    auto close_step = [&] {
        if (step != kNoStep) program.items[step].ended = true;
        step = kNoStep;
    };
    for (SourceStatement& s : statements) {
        const std::string word = first_word(s.text);
        if (word == "PROC" || word == "PROCEDURE") {
            close_step();
            ProgramItem item;
            item.kind = ProgramItem::Kind::Step;
            item.procName = first_word(after_first_word(s.text));
            item.statements.push_back(std::move(s));
            program.items.push_back(std::move(item));
            step = program.items.size() - 1;
        } else if (word == "RUN" || word == "QUIT") {
            close_step();
        } else if (word == "OPTIONS" || word == "OPTION") {
            // A global statement: it takes effect before the step it sits in.
            ProgramItem item;
            item.kind = ProgramItem::Kind::Options;
            item.statements.push_back(std::move(s));
            if (step != kNoStep) {
                // Inserting in front moves the open step one place up, so its index must follow.
                // With the step at 0, a first OPTIONS lands at 0 and the step moves to 1; a second
                // lands at 1, which keeps their order.
                program.items.insert(program.items.begin() + static_cast<std::ptrdiff_t>(step), std::move(item));
                ++step;
            } else {
                program.items.push_back(std::move(item));
            }
        } else if (step != kNoStep) {
            program.items[step].statements.push_back(std::move(s));
        } else {
            ProgramItem item;
            item.kind = ProgramItem::Kind::Invalid;
            item.statements.push_back(std::move(s));
            program.items.push_back(std::move(item));
        }
    }
    return program;
}

}  // namespace tavro::platform
