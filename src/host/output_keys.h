// The numbers of the output system: the methods an output object answers
// (the key of a call) and the keys of the items a call carries. Both sides
// of the output interface name them from here.
#pragma once

#include <cstdint>

namespace tavro::out {

// Methods of an output object.
inline constexpr std::int32_t kClose = 4;
inline constexpr std::int32_t kCreateChild = 147;     // a data object, factoid, manager or table
inline constexpr std::int32_t kAddFact = 164;         // a fact of a factoid
inline constexpr std::int32_t kRouteToDataSet = 286;  // the tables of a name go to a data set
inline constexpr std::int32_t kLabelDataSet = 287;    // a data set's label, where it has none
inline constexpr std::int32_t kEndColumns = 298;
inline constexpr std::int32_t kEndRows = 299;
inline constexpr std::int32_t kOpenGroup = 300;
inline constexpr std::int32_t kSetProperty = 316;
inline constexpr std::int32_t kSourceDataSet = 318;  // a data set whose rows the data object carries
inline constexpr std::int32_t kCarrySource = 323;    // those rows go where the data set's name is routed
inline constexpr std::int32_t kAddRow = 329;
inline constexpr std::int32_t kAddColumnValues = 330;  // many rows at once, a column at a time
inline constexpr std::int32_t kColumnRoom = 331;       // room for many rows by columns, for the caller to fill
inline constexpr std::int32_t kHiddenRowsRead = 332;   // whether a hidden table's rows reach any reader
inline constexpr std::int32_t kAddColumn = 338;
inline constexpr std::int32_t kFootnote = 358;
inline constexpr std::int32_t kMatrixTable = 388;  // a table from a packed symmetric matrix
inline constexpr std::int32_t kMakeTable = 422;    // a table from a data object and a template
inline constexpr std::int32_t kEmitTable = 428;
inline constexpr std::int32_t kRendererHint = 435;
inline constexpr std::int32_t kTitle = 439;
inline constexpr std::int32_t kDataSetsOnly = 451;
inline constexpr std::int32_t kReleaseTableData = 494;
inline constexpr std::int32_t kTableData = 708;  // the data of an emitted table as a data set
inline constexpr std::int32_t kGraph = 2826;

// Keys of the items of a call.
inline constexpr std::uint16_t kFirstItem = 0;  // the object a table call works on
inline constexpr std::uint16_t kColumnType = 103;
inline constexpr std::uint16_t kMatrixStorage = 105;  // counted text: "sa" packed symmetric, "rb" by rows
inline constexpr std::uint16_t kName = 138;
inline constexpr std::uint16_t kDomain = 143;      // counted text, "kvt"
inline constexpr std::uint16_t kResultCell = 144;  // receives the new object
inline constexpr std::uint16_t kObjectClass = 146;  // counted text: "data", "factoid", "manager"
inline constexpr std::uint16_t kPlacement = 148;
inline constexpr std::uint16_t kGraphVariables = 174;
inline constexpr std::uint16_t kCaption = 267;
inline constexpr std::uint16_t kColumnAttribute270 = 270;
inline constexpr std::uint16_t kColumnAttribute272 = 272;
inline constexpr std::uint16_t kFootnoteAlignment = 273;  // character 'l' or 'c'
inline constexpr std::uint16_t kFootnoteFirstLine = 280;
inline constexpr std::uint16_t kStorage = 285;
inline constexpr std::uint16_t kGroupFlag = 286;
inline constexpr std::uint16_t kValue = 287;
inline constexpr std::uint16_t kPath = 288;
inline constexpr std::uint16_t kWidth = 289;
inline constexpr std::uint16_t kLabel = 296;
inline constexpr std::uint16_t kDataSet = 307;
inline constexpr std::uint16_t kDescription = 310;  // a second label
inline constexpr std::uint16_t kVariableName = 311;
inline constexpr std::uint16_t kDataSetCell = 321;
inline constexpr std::uint16_t kDataObjectOption = 336;
inline constexpr std::uint16_t kTemplate = 339;  // template path, or a column's generic name
inline constexpr std::uint16_t kFootnoteLine = 371;
inline constexpr std::uint16_t kTableNote = 378;  // a text shown under an emitted table
inline constexpr std::uint16_t kMessageSet = 383;
inline constexpr std::uint16_t kMatrix = 389;
inline constexpr std::uint16_t kMatrixRows = 390;
inline constexpr std::uint16_t kMatrixColumns = 391;
inline constexpr std::uint16_t kColumnLabels = 398;
inline constexpr std::uint16_t kRowLabels = 408;
inline constexpr std::uint16_t kTitleLine = 441;    // the title line a title sets (1 when absent)
inline constexpr std::uint16_t kClearTitles = 442;  // clears the title lines from this one on
inline constexpr std::uint16_t kText = 577;  // a text handle
inline constexpr std::uint16_t kTable = 784;
inline constexpr std::uint16_t kVariable = 2224;  // a variable descriptor
inline constexpr std::uint16_t kProcedureTitle = 2558;
inline constexpr std::uint16_t kHidden = 2640;
inline constexpr std::uint16_t kGraphTables = 2829;
inline constexpr std::uint16_t kColumnValues = 2830;  // one pointer per column to its values
inline constexpr std::uint16_t kRowsInAll = 2831;     // the rows a table handed over by columns will hold

}  // namespace tavro::out
