// The output-object model: classes with a parent, a method table of chain
// heads and an index mask; objects whose first field is their class.
//
// Classes: the root (create the manager), the manager (create objects,
// title, footnote, groups, tables from templates, graphs, matrix tables,
// output data sets, routing), groups, data objects (columns bound to the
// module's storage, rows read from it), tables (a data object rendered
// against a template), factoids and title objects. Every emitted table,
// factoid, matrix, graph and footnote becomes a RenderedItem of the
// document, which outlives the step; the listing is written as items are
// emitted.
#pragma once

#include "host/huge_pages.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/anchor.h"
#include "host/output_object.h"
#include "platform/output_document.h"
#include "platform/output_render.h"

namespace tavro::platform {

struct DataSetObject;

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

// A column of a data object, bound to the module's storage.
struct BoundColumn {
    std::string name;
    std::string label;
    std::string generic;
    std::int32_t type = kColumnDouble;
    std::int32_t width = 0;  // text columns
    const void* storage = nullptr;
    std::map<std::int32_t, std::int64_t> attributes;  // further integer attributes (270, 272, ...)
    std::map<std::string, std::string> properties;    // named properties (311, 287): "spans", "spane", ...
};

// An output object of the platform: the class first, then its state.
struct PlatformObject : OutputObject {
    std::string domain;
    std::string kind;  // "root", "manager", "group", "data", "table", "factoid", "title"
    std::string name;
    std::string label;
    std::string label2;
    std::string caption;  // 267: what a factoid shows above its entries
    std::string templatePath;
    bool closed = false;
    std::vector<PlatformObject*> children;
    std::map<std::int32_t, std::int64_t> attributes;  // integer attributes given at creation (336, ...)

    // Data objects.
    std::vector<BoundColumn> columns;
    bool columnsEnded = false;
    PlatformObject* activeTable = nullptr;  // the table that 329 adds to
    DataSetObject* sourceData = nullptr;    // 318: a data set whose rows the object carries
    std::map<std::string, std::string> properties;

    // Tables: their data object, template variables and rows.
    PlatformObject* source = nullptr;
    std::map<std::string, std::string> dynamics;
    std::vector<std::vector<Cell>> rows;
    std::vector<UnsetVector<double>> columnValues;  // rows handed over by columns (330), in place of rows
    bool rowsEnded = false;
    bool hidden = false;
    std::int64_t rendered = -1;  // index of its item in the document once emitted
    DataSet* deliveredTo = nullptr;  // the data set its name was routed to when it was emitted

    // Factoids: (caption, value) entries.
    std::vector<std::pair<std::string, Cell>> facts;
};

class OutputSystem {
public:
    OutputSystem();
    OutputObject* makeRoot();
    // Forgets the step's objects; the document stays, and the items emitted
    // from now on belong to the next step.
    void reset();

    PlatformObject* make(std::string domain, std::string kind);
    std::size_t objectCount() const { return objects_.size(); }

    OutputDocument& document() { return document_; }
    const OutputDocument& document() const { return document_; }

    // The listing: when set, every shown item is written to it as it is
    // emitted, at the line size that lineSize gives.
    void setListing(std::ostream* out, std::function<int()> lineSize);
    // The errno of the first listing write that failed; 0 when none did.
    int listingError() const { return listingError_; }

    // Adds an item (styled by its template) to the document; returns its
    // index. The item belongs to the open groups and to the BY group.
    std::size_t emit(RenderedItem item);

    // The BY group that the items emitted from now on belong to: the number
    // of the group in the step and its BY values. Its name in the group path
    // is "ByGroup" and the number; its label "name=value ...".
    void beginByGroup(std::int64_t number, std::vector<ByValue> values);
    // Items emitted from now on belong to no BY group.
    void endByGroup();
    // The BY group that items emitted now belong to.
    const ByGroup& byGroup() const { return byGroup_; }

    // The state the manager keeps for the step.
    std::vector<std::string> titles;  // the title lines, the procedure's title first
    std::vector<PlatformObject*> groups;  // open groups, outermost first
    int dataSetOnly = 0;                  // 451 "DS": tables go to data sets only
    std::map<std::string, DataSet*> routes;  // object name (upper case) -> data set (286)
    std::map<const DataSet*, PlatformObject*> fetched;  // 708: a table's data set -> the table, until 494
    // Whether the document is read once the program ends (an --html page or a
    // JSON file): when not, the rows of a hidden table reach no one but a
    // data set its name is routed to, and the listing never shows them.
    bool documentRead = true;

    static OutputSystem& active();

private:
    ClassBuilder base_;
    ClassBuilder root_;
    ClassBuilder manager_;
    ClassBuilder group_;
    ClassBuilder data_;
    ClassBuilder table_;
    ClassBuilder factoid_;
    ClassBuilder title_;
    std::deque<PlatformObject> objects_;
    OutputDocument document_;
    std::ostream* listing_ = nullptr;
    int listingError_ = 0;
    std::function<int()> lineSize_;
    ShownHeadings listed_;
    ByGroup byGroup_;
    std::int64_t byGroupSerial_ = 0;  // of the document: never reset
    std::int64_t step_ = 0;           // the step that emits items now
};

// Reads one row of a data object's bound storage.
std::vector<Cell> read_row(const PlatformObject& data);
// The rendered columns of a data object (names, labels, kinds, widths).
std::vector<RenderedColumn> rendered_columns(const PlatformObject& data);

}  // namespace tavro::platform
