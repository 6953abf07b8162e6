#include "platform/options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/file_output.h"

namespace tavro::platform {

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

namespace {

bool parse_long(const std::string& s, long long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

bool parse_double(const std::string& s, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (*end != '\0') return false;
    *out = v;
    return true;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A memory size: a whole number of bytes, or of KiB, MiB or GiB with the
// suffix K, M or G (in any case); false for anything else.
bool parse_size(const std::string& text, long long* bytes) {
    std::string digits = text;
    long long unit = 1;
    if (!digits.empty()) {
        const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
        constexpr char kSuffixes[] = "KMG";
        if (const char* at = std::strchr(kSuffixes, last); at != nullptr && last != '\0') {
            unit = 1LL << (10 * (at - kSuffixes + 1));
            digits.pop_back();
        }
    }
    long long n = 0;
    if (!parse_long(digits, &n) || n < 0 || n > (1LL << 50) / unit) return false;
    *bytes = n * unit;
    return true;
}

int machine_cpus() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

HostOptions::HostOptions() {
    values_["DEBUG"] = "";
    values_["THREADS"] = '1';
    values_["CPUCOUNT"] = std::to_string(machine_cpus());
    values_["VALIDVARNAME"] = "V7";
    values_["VARNAMELEN"] = "32";
    values_["LINESIZE"] = "132";
    values_["PAGESIZE"] = "60";
    values_["REGISTRY"] = "";
    values_["MEMSIZE"] = "";  // empty: the utility files' own default budget
}

bool HostOptions::set(const std::string& rawName, const std::string& value, std::string* error) {
    const std::string name = upper(rawName);
    auto fail = [&](const std::string& takes) {
        if (error != nullptr) *error = "The value " + value + " is not valid for the option " + name + ", which takes " + takes;
        return false;
    };
    if (values_.find(name) == values_.end()) {
        if (error != nullptr) *error = "Unknown option " + name;
        return false;
    }
    long long n = 0;
    if (name == "THREADS") {
        const std::string v = upper(value);
        char on = 0;
        if (v == "1" || v == "YES" || v == "ON" || v == "THREADS") on = '1';
        else if (v == "0" || v == "NO" || v == "OFF" || v == "NOTHREADS") on = '0';
        else return fail("1 or 0");
        values_[name] = std::string(1, on);
        return true;
    }
    if (name == "CPUCOUNT") {
        if (upper(value) == "ACTUAL") n = machine_cpus();
        else if (!parse_long(value, &n) || n < 1 || n > 1024) return fail("1 to 1024 or ACTUAL");
        values_[name] = std::to_string(n);
        return true;
    }
    if (name == "MEMSIZE") {
        if (!parse_size(value, &n) || n < (1LL << 20)) return fail("a size of 1M or more (bytes, or with K, M or G)");
        values_[name] = std::to_string(n);
        return true;
    }
    if (name == "VALIDVARNAME") {
        const std::string v = upper(value);
        if (v != "V7" && v != "ANY" && v != "UPCASE" && v != "V6") return fail("V7, UPCASE, ANY or V6");
        values_[name] = v;
        return true;
    }
    if (name == "VARNAMELEN") {
        if (!parse_long(value, &n) || n < 8 || n > 32) return fail("8 to 32");
        values_[name] = std::to_string(n);
        return true;
    }
    if (name == "LINESIZE") {
        if (!parse_long(value, &n) || n < 64 || n > 256) return fail("64 to 256");
        values_[name] = std::to_string(n);
        return true;
    }
    if (name == "PAGESIZE") {
        if (!parse_long(value, &n) || n < 15 || n > 32767) return fail("15 to 32767");
        values_[name] = std::to_string(n);
        return true;
    }
    values_[name] = value;
    return true;
}

bool HostOptions::setWord(const std::string& word, std::string* error) {
    const std::string w = upper(word);
    if (w == "THREADS") return set("THREADS", "1", error);
    if (w == "NOTHREADS") return set("THREADS", "0", error);
    if (error != nullptr) *error = values_.count(w) != 0 ? "The option " + w + " takes a value: " + w + "=VALUE" : "Unknown option " + w;
    return false;
}

const char* HostOptions::text(const std::string& name) const {
    auto it = values_.find(upper(name));
    return it == values_.end() ? nullptr : it->second.c_str();
}

bool HostOptions::number(const std::string& name, double* value) const {
    const char* t = text(name);
    return t != nullptr && parse_double(t, value);
}

bool HostOptions::threads() const { return values_.at("THREADS") == "1"; }
int HostOptions::cpuCount() const { return std::stoi(values_.at("CPUCOUNT")); }
int HostOptions::workerThreads() const { return threads() ? cpuCount() : 1; }
int HostOptions::nameLength() const { return std::stoi(values_.at("VARNAMELEN")); }
int HostOptions::lineSize() const { return std::stoi(values_.at("LINESIZE")); }

bool Registry::load(const std::string& path, std::string* error) {
    // A folder or a pipe is refused before it is opened: a pipe would wait.
    if (exists_not_regular(path)) {
        if (error != nullptr) *error = "it is not a regular file";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        if (error != nullptr) *error = std::string("it cannot be opened: ") + std::strerror(errno);
        return false;
    }
    std::string line, current;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = upper(trim(line.substr(1, line.size() - 2)));
            keys_[current];
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || current.empty()) {
            if (error != nullptr) *error = "line " + std::to_string(lineNumber) + " is not a [key] or NAME = value";
            return false;
        }
        const std::string name = upper(trim(line.substr(0, eq)));
        const std::string raw = trim(line.substr(eq + 1));
        RegistryValue v;
        long long n = 0;
        double d = 0;
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
            v.type = 3;
            v.text = raw.substr(1, raw.size() - 2);
        } else if (parse_long(raw, &n)) {
            v.type = 5;
            v.integer = n;
        } else if (parse_double(raw, &d)) {
            v.type = 2;
            v.real = d;
        } else {
            v.type = 3;
            v.text = raw;
        }
        keys_[current][name] = v;
    }
    return true;
}

void Registry::set(const std::string& key, const std::string& name, const RegistryValue& value) {
    keys_[upper(key)][upper(name)] = value;
}

const std::map<std::string, RegistryValue>* Registry::key(const std::string& key) const {
    auto it = keys_.find(upper(key));
    return it == keys_.end() ? nullptr : &it->second;
}

}  // namespace tavro::platform
