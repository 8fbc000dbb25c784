// HarnexSteeringData: the steering file's named settings (which macro to run, which data
// files and sheet labels, page set-up, output choices), always all 58 of them in a fixed
// order, written one per line as name, tab, value, "\n".
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"
#include "sysutil/args.h"

// The macro file the spreadsheet runs.
enum HarnexMacroFile { noMacro = 0, singleSheetMacro = 1, multiSheetMacro = 2 };

class HarnexSteeringData {
  public:
    // Registers the 58 attributes, each empty.
    HarnexSteeringData();
    virtual ~HarnexSteeringData();
    HarnexSteeringData(const HarnexSteeringData&) = delete;
    HarnexSteeringData& operator=(const HarnexSteeringData&) = delete;

    // Sets an attribute. Tab, carriage return and line end in the value become blanks,
    // so that no value can add lines (attributes) of its own. A name that is not an
    // attribute is a programming error: one trace line, then the process aborts.
    void setValue(const RWEString& name, const RWEString& value);
    // Writes every attribute, flushing each line, then throws CvException when the stream
    // shows any error.
    void write(std::ostream& os);

    void runMacro(HarnexMacroFile macro);
    RWEString CRSaveSheetFile() const;

    // The value of an attribute; empty when unset or unknown.
    RWEString value(const RWEString& name) const;
    // The attribute names in file order.
    static const char* const _attributeNames[];
    static const int _attributeCount = 58;

    void PFTemplateName(const RWEString& v) { setValue("PFTemplateName", v); }
    void PFDataFileName(const RWEString& v) { setValue("PFDataFileName", v); }
    void CRSDataFile(const RWEString& v) { setValue("CRSDataFile", v); }
    void NA_numfiles(const RWEString& v) { setValue("NA_numfiles", v); }
    void NA_file1(const RWEString& v) { setValue("NA_file1", v); }
    void NA_file2(const RWEString& v) { setValue("NA_file2", v); }
    void NA_file3(const RWEString& v) { setValue("NA_file3", v); }
    void NA_file4(const RWEString& v) { setValue("NA_file4", v); }
    void NA_file5(const RWEString& v) { setValue("NA_file5", v); }
    void NA_file6(const RWEString& v) { setValue("NA_file6", v); }
    void NA_file7(const RWEString& v) { setValue("NA_file7", v); }
    void NA_file8(const RWEString& v) { setValue("NA_file8", v); }
    void NA_file9(const RWEString& v) { setValue("NA_file9", v); }
    void NA_file10(const RWEString& v) { setValue("NA_file10", v); }
    void NA_lab1(const RWEString& v) { setValue("NA_lab1", v); }
    void NA_lab2(const RWEString& v) { setValue("NA_lab2", v); }
    void NA_lab3(const RWEString& v) { setValue("NA_lab3", v); }
    void NA_lab4(const RWEString& v) { setValue("NA_lab4", v); }
    void NA_lab5(const RWEString& v) { setValue("NA_lab5", v); }
    void NA_lab6(const RWEString& v) { setValue("NA_lab6", v); }
    void NA_lab7(const RWEString& v) { setValue("NA_lab7", v); }
    void NA_lab8(const RWEString& v) { setValue("NA_lab8", v); }
    void NA_lab9(const RWEString& v) { setValue("NA_lab9", v); }
    void NA_lab10(const RWEString& v) { setValue("NA_lab10", v); }
    void CRUserDefinedMacro(const RWEString& v) { setValue("CRUserDefinedMacro", v); }
    void CROrientation(const RWEString& v) { setValue("CROrientation", v); }
    void CRReduction(const RWEString& v) { setValue("CRReduction", v); }
    void CRManReductionRatio(const RWEString& v) { setValue("CRManReductionRatio", v); }
    void CRFitToPagesTall(const RWEString& v) { setValue("CRFitToPagesTall", v); }
    void CRFitToPagesWide(const RWEString& v) { setValue("CRFitToPagesWide", v); }
    void CRPrint(const RWEString& v) { setValue("CRPrint", v); }
    void CRScreen(const RWEString& v) { setValue("CRScreen", v); }
    void CRSaveSheetDir(const RWEString& v) { setValue("CRSaveSheetDir", v); }
    void CRSaveSheetFile(const RWEString& v) { setValue("CRSaveSheetFile", v); }
    void CRSaveAsType(const RWEString& v) { setValue("CRSaveAsType", v); }
    void CRInteractive(const RWEString& v) { setValue("CRInteractive", v); }
    void PFTemplate0(const RWEString& v) { setValue("PFTemplate0", v); }
    void PFTemplate1(const RWEString& v) { setValue("PFTemplate1", v); }
    void PFTemplate2(const RWEString& v) { setValue("PFTemplate2", v); }
    void PFTemplate3(const RWEString& v) { setValue("PFTemplate3", v); }
    void PFFrtech0(const RWEString& v) { setValue("PFFrtech0", v); }
    void PFFrtech1(const RWEString& v) { setValue("PFFrtech1", v); }
    void PFFrtech2(const RWEString& v) { setValue("PFFrtech2", v); }
    void PFFrtech3(const RWEString& v) { setValue("PFFrtech3", v); }
    void PFWorkbookName(const RWEString& v) { setValue("PFWorkbookName", v); }
    void PFTemplate4(const RWEString& v) { setValue("PFTemplate4", v); }
    void PFTemplate5(const RWEString& v) { setValue("PFTemplate5", v); }
    void PFFrtech4(const RWEString& v) { setValue("PFFrtech4", v); }
    void PFFrtech5(const RWEString& v) { setValue("PFFrtech5", v); }
    void PFMcell1(const RWEString& v) { setValue("PFMcell1", v); }
    void PFMcell2(const RWEString& v) { setValue("PFMcell2", v); }
    void PFMcell3(const RWEString& v) { setValue("PFMcell3", v); }
    void PFMcell4(const RWEString& v) { setValue("PFMcell4", v); }
    void PFMcell5(const RWEString& v) { setValue("PFMcell5", v); }
    void PFMcell6(const RWEString& v) { setValue("PFMcell6", v); }
    void PFKivarroTemplate(const RWEString& v) { setValue("PFKivarroTemplate", v); }
    void PFKivarroWorkbook(const RWEString& v) { setValue("PFKivarroWorkbook", v); }

  private:
    AttributeTable _attributes;
};
