#include "reportdefs/reportoutputoptions.h"

#include "domtree/xmlelement.h"
#include "kitext/tokenizer.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdefs.h"

namespace {

const char* oneOrZero(bool flag) { return flag ? "1" : "0"; }
const char* yesOrNo(bool flag) { return flag ? "Y" : "N"; }

}  // namespace

void ReportOutputOptions::fromTokenizer(CvTokenizer& values) {
    orientation = values.next();
    scalingType = values.next();
    reductionRatio = fieldInt(values.next());
    pagesWide = fieldInt(values.next());
    pagesTall = fieldInt(values.next());
    styleSheet = values.next();
    userMacro = values.next();
    toDisplay = rowFlag(values.next());
    toPrinter = rowFlag(values.next());
    toFile = rowFlag(values.next());
    delimiter = values.next();
    directory = values.next();
    excelFormat = rowFlag(values.next()) ? 1 : 0;
    if (excelFormat) delimiter = "\t";
    fileFormat = fieldInt(values.next());
    formatName = values.next();
    splitKey = values.next();
    hideKey = rowFlag(values.next());
}

RWEString ReportOutputOptions::asCDATA(const RWEString& separator) const {
    const char escaped = separator.length() == 1 ? separator[0] : '\0';
    auto value = [&](const RWEString& text) { return escaped ? rowValue(text, escaped) : text; };
    return value(orientation) + separator + value(scalingType) + separator + decimalText(reductionRatio) +
           separator + decimalText(pagesWide) + separator + decimalText(pagesTall) + separator +
           value(styleSheet) + separator + value(userMacro) + separator + oneOrZero(toDisplay) + separator +
           oneOrZero(toPrinter) + separator + oneOrZero(toFile) + separator + value(delimiter) + separator +
           value(directory) + separator + oneOrZero(excelFormat != 0) + separator + decimalText(fileFormat) +
           separator + value(formatName) + separator + value(splitKey) + separator + yesOrNo(hideKey);
}

void ReportOutputOptions::xmlSchema(CvXMLElement* parent) const {
    CvXMLElement* cls = parent->appendElement("CLASS");
    cls->setAttribute("Name", "ReportOutputOptions", 0);
    static const char* const members[][2] = {
        {"orientation", "STRING"}, {"scalingType", "STRING"}, {"reductionRatio", "STRING"},
        {"pagesWide", "INT"},      {"pagesTall", "INT"},      {"styleSheet", "STRING"},
        {"userMacro", "STRING"},   {"excelFormat", "INT"},    {"fileFormat", "STRING"},
        {"formatName", "STRING"},  {"toDisplay", "INT"},      {"toPrinter", "INT"},
        {"toFile", "INT"},         {"delimiter", "STRING"},   {"directory", "STRING"},
        {"splitKey", "STRING"},    {"hideKey", "STRING"}};
    for (const auto& m : members) addToSchema(cls, m[0], m[1]);
}

void ReportOutputOptions::xmlCData(CvXMLElement* parent, const RWEString& id) const {
    CvXMLElement* object = parent->appendElement("OBJECT");
    object->setAttribute("Class", "ReportOutputOptions", 0);
    object->setAttribute("Id", id, 0);
    object->appendCharacterData(asCDATA("|"));
}

CvXMLElement* ReportOutputOptions::asXML() const {
    auto* options = new CvXMLElement(nullptr, "OutputOptions");
    options->setAttribute("delimiter", delimiter, 0);
    options->setAttribute("orientation", orientation, 0);
    options->setAttribute("scalingType", scalingType, 0);
    options->setAttribute("reductionRatio", decimalText(reductionRatio), 0);
    options->setAttribute("pagesWide", decimalText(pagesWide), 0);
    options->setAttribute("pagesTall", decimalText(pagesTall), 0);
    options->setAttribute("styleSheet", styleSheet, 0);
    options->setAttribute("userMacro", userMacro, 0);
    options->setAttribute("toDisplay", oneOrZero(toDisplay), 0);
    options->setAttribute("toPrinter", oneOrZero(toPrinter), 0);
    options->setAttribute("toFile", oneOrZero(toFile), 0);
    options->setAttribute("directory", directory, 0);
    options->setAttribute("excelFormat", oneOrZero(excelFormat != 0), 0);
    options->setAttribute("fileFormat", decimalText(fileFormat), 0);
    options->setAttribute("formatName", formatName, 0);
    options->setAttribute("splitKey", splitKey, 0);
    options->setAttribute("hideKey", yesOrNo(hideKey), 0);
    return options;
}
