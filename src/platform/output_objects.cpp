#include "platform/output_objects.h"

#include <cstring>

namespace tavro::platform {

namespace {

OutputSystem* g_output = nullptr;

std::string item_text(const OutputAttr& a) {
    if (a.pointer == nullptr) return {};
    if (a.type == kAttrCountedText) return std::string(static_cast<const char*>(a.pointer), static_cast<std::size_t>(a.length));
    return static_cast<const char*>(a.pointer);
}

const OutputAttr* find_item(OutputAttr* items, std::int64_t count, std::uint16_t key) {
    for (std::int64_t i = 0; i < count; ++i) {
        if (items[i].key == key) return &items[i];
    }
    return nullptr;
}

// 147: create a child object (143 domain, 146 class, 144 result cell).
std::int32_t create_child(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items,
                          MethodEntry*) {
    const OutputAttr* domain = find_item(items, count, 143);
    const OutputAttr* kind = find_item(items, count, 146);
    const OutputAttr* result = find_item(items, count, 144);
    if (kind == nullptr || result == nullptr || result->pointer == nullptr) return static_cast<std::int32_t>(0x80008002u);
    OutputSystem& out = OutputSystem::active();
    PlatformObject* child = out.make(nullptr, domain != nullptr ? item_text(*domain) : "", item_text(*kind));
    if (child == nullptr) return static_cast<std::int32_t>(0x80008003u);
    static_cast<PlatformObject*>(object)->children.push_back(child);
    *static_cast<OutputObject**>(result->pointer) = child;
    return 0;
}

// 439: set the title.
std::int32_t set_title(OutputObject* object, void*, std::int64_t, std::int64_t count, OutputAttr* items, MethodEntry*) {
    if (const OutputAttr* t = find_item(items, count, 577)) {
        if (t->type == kAttrTextHandle && t->pointer != nullptr) static_cast<PlatformObject*>(object)->title = static_cast<const char*>(t->pointer);
    }
    return 0;
}

// 4: close.
std::int32_t close_object(OutputObject* object, void*, std::int64_t, std::int64_t, OutputAttr*, MethodEntry*) {
    static_cast<PlatformObject*>(object)->closed = true;
    return 0;
}

}  // namespace

ClassBuilder::ClassBuilder(OutputClass* parent, std::int32_t mask) : heads_(static_cast<std::size_t>(mask) + 1, nullptr) {
    cls_.parent = parent;
    cls_.methods = heads_.data();
    cls_.mask = mask;
}

ClassBuilder& ClassBuilder::method(std::int32_t key, MethodRoutine routine, std::int32_t value, void* bound) {
    descriptors_.push_back(MethodDescriptor{routine, value});
    const auto index = static_cast<std::size_t>(static_cast<std::uint32_t>(key) & static_cast<std::uint32_t>(cls_.mask));
    entries_.push_back(MethodEntry{heads_[index], bound, &descriptors_.back(), key});
    heads_[index] = &entries_.back();
    return *this;
}

OutputSystem::OutputSystem() : base_(nullptr, 7), root_(base_.cls(), 15), manager_(base_.cls(), 63) {
    g_output = this;
    base_.method(4, &close_object);
    root_.method(147, &create_child);
    manager_.method(147, &create_child).method(439, &set_title);
}

OutputSystem& OutputSystem::active() { return *g_output; }

OutputObject* OutputSystem::makeRoot() { return make(root_.cls(), "kvt", "root"); }

void OutputSystem::reset() { objects_.clear(); }

PlatformObject* OutputSystem::make(OutputClass* cls, std::string domain, std::string kind) {
    if (cls == nullptr) {
        if (kind == "manager") cls = manager_.cls();
        else cls = base_.cls();
    }
    objects_.emplace_back();
    PlatformObject& o = objects_.back();
    o.cls = cls;
    o.domain = std::move(domain);
    o.kind = std::move(kind);
    return &o;
}

}  // namespace tavro::platform
