// Host options (settable from the command line and from an OPTIONS statement)
// and the registry, a small file-backed store of keyed values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace tavro::platform {

class HostOptions {
public:
    HostOptions();

    // Sets an option from its text; false (with a reason) for an unknown name
    // or a value out of range. Names are case-insensitive.
    bool set(const std::string& name, const std::string& value, std::string* error);
    // Sets a switch from a bare word of an OPTIONS statement ("THREADS",
    // "NOTHREADS").
    bool setWord(const std::string& word, std::string* error);

    // The option's text (NUL-terminated, stable until the option changes), or
    // null for an unknown option.
    const char* text(const std::string& name) const;
    // The option's numeric value; false when it is unknown or not numeric.
    bool number(const std::string& name, double* value) const;

    bool threads() const;
    int cpuCount() const;
    // The threads a step's work may use: CPUCOUNT= under THREADS, else 1.
    int workerThreads() const;
    int nameLength() const;
    int lineSize() const;

private:
    std::map<std::string, std::string> values_;
};

// A registry value: raw bytes or text, a double, or an integer.
struct RegistryValue {
    std::int32_t type = 0;  // the host's registry type codes
    std::string text;
    double real = 0;
    std::int64_t integer = 0;
};

class Registry {
public:
    // Reads "[KEY]" headers and "NAME = value" lines; quoted values are text,
    // whole numbers signed integers, other numbers doubles, the rest text.
    bool load(const std::string& path, std::string* error);
    void set(const std::string& key, const std::string& name, const RegistryValue& value);
    const std::map<std::string, RegistryValue>* key(const std::string& key) const;

private:
    // Keys and value names are case-insensitive; stored upper-case.
    std::map<std::string, std::map<std::string, RegistryValue>> keys_;
};

std::string upper(std::string text);

}  // namespace tavro::platform
