// The output-object model: classes with a parent, a method table of chain
// heads and an index mask; objects whose first field is their class. The
// root and manager classes here carry the methods that the procedure's frame
// calls (create a child, title, close).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/output_object.h"

namespace tavro::platform {

// Builds a class and owns its method entries.
class ClassBuilder {
public:
    ClassBuilder(OutputClass* parent, std::int32_t mask);
    ClassBuilder& method(std::int32_t key, MethodRoutine routine, std::int32_t value = 0, void* bound = nullptr);
    OutputClass* cls() { return &cls_; }

private:
    OutputClass cls_{};
    std::vector<MethodEntry*> heads_;
    std::deque<MethodEntry> entries_;
    std::deque<MethodDescriptor> descriptors_;
};

// An output object of the platform: the class first, then its state.
struct PlatformObject : OutputObject {
    std::string domain;
    std::string kind;
    std::string name;
    std::string title;
    bool closed = false;
    std::vector<PlatformObject*> children;
};

class OutputSystem {
public:
    OutputSystem();
    OutputObject* makeRoot();
    // Forgets the step's objects.
    void reset();

    PlatformObject* make(OutputClass* cls, std::string domain, std::string kind);
    std::size_t objectCount() const { return objects_.size(); }

    static OutputSystem& active();

private:
    ClassBuilder base_;
    ClassBuilder root_;
    ClassBuilder manager_;
    std::deque<PlatformObject> objects_;
};

}  // namespace tavro::platform
