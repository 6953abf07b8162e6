// The catalogue's messages as named constants, one for each row of the
// message table (host/messages.def): msg::kNoInputData for the procedure's
// own set, msg::effect::kVariableNotFound for the others. The host services
// log and format a message by its constant, so that the module can name no
// message that the table lacks.
#pragma once

#include <cstdint>

#include "host/message_sets.h"

namespace tavro {

// The log line's severity: Plain texts have no prefix.
enum class MessageSeverity : std::uint8_t { Plain, Note, Warning, Error };

// A line the module writes itself (xpslog) gives its severity as a level in
// its format: "%1z" a note, "%2z" a warning, "%3z" or more an error, none
// plain; "%*z" takes the level as an argument.
constexpr std::int32_t log_level(MessageSeverity severity) { return static_cast<std::int32_t>(severity); }
constexpr MessageSeverity severity_of_level(std::int32_t level) {
    return level <= 0 ? MessageSeverity::Plain
           : level == 1 ? MessageSeverity::Note
           : level == 2 ? MessageSeverity::Warning
                        : MessageSeverity::Error;
}

class Message;
namespace detail {
constexpr Message table_row(std::int32_t set, std::int32_t number, MessageSeverity severity);
}  // namespace detail

// A message of the table: its set, its number within the set and its
// severity. Only the table's rows make one; a default one is no message,
// what a record holds before a message is chosen.
class Message {
public:
    constexpr Message() = default;
    constexpr std::int32_t set() const { return set_; }
    constexpr std::int32_t number() const { return number_; }
    constexpr MessageSeverity severity() const { return severity_; }
    constexpr bool empty() const { return number_ == 0 && set_ == 0; }
    friend constexpr bool operator==(const Message&, const Message&) = default;

private:
    constexpr Message(std::int32_t set, std::int32_t number, MessageSeverity severity)
        : set_(set), number_(number), severity_(severity) {}
    friend constexpr Message detail::table_row(std::int32_t, std::int32_t, MessageSeverity);

    std::int32_t set_ = 0;
    std::int32_t number_ = 0;
    MessageSeverity severity_ = MessageSeverity::Plain;
};

namespace detail {
constexpr Message table_row(std::int32_t set, std::int32_t number, MessageSeverity severity) {
    return Message(set, number, severity);
}
}  // namespace detail

#define TAVRO_MESSAGE(set, number, severity, name, text) \
    namespace msg::set {                                  \
    inline constexpr Message name = detail::table_row(kSet, number, MessageSeverity::severity); \
    }
#define TAVRO_BY_MESSAGE(set, number, severity, name, text, dataText) TAVRO_MESSAGE(set, number, severity, name, text)
#include "host/messages.def"
#undef TAVRO_BY_MESSAGE
#undef TAVRO_MESSAGE

}  // namespace tavro
