// The PLM modes beyond mode 1: modes 2 and 5 (voice LAFs with their channels counted out
// per technology), mode 6 (voice LAFs on the listed channels they have), mode 3 (cells on the
// listed channels), mode 4 (cells, or their antennas when dsetup is "y") and the CDMA modes 7
// to 15 (cells with their technology and carrier checks). Each follows the frame of
// plmmode.h; an element with a value the frame refuses is skipped with its 1002 line.
#pragma once

#include "qsxstudy/plmmode.h"

class Cell;
class RWSortedVector;
class VoiceLAF;

// Modes 2 and 5 (5 needs the ECP's f368 feature).
class PLMMode2 : public PLMMode {
  public:
    PLMMode2(PLMMode& row, PLMDef* definition);
    ~PLMMode2() override;
    void startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                     std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                     PLMDef* definition) override;
    // Refills the voice LAF's two lists by the mode's selection; with "Manual" only the
    // wanted channels it has stay, all in the first list. Answers how many wanted channels
    // it lacks (0 unless "Manual").
    int configureChannels(VoiceLAF* voiceLAF, QSXProcessor* processor);

  private:
    [[maybe_unused]] PLMDef* _definition;
};

// Mode 6 (needs the ECP's f121 feature): the listed channels the voice LAF has, read into
// lists of the mode's own.
class PLMMode6 : public PLMMode {
  public:
    PLMMode6(PLMMode& row, PLMDef* definition);
    ~PLMMode6() override;
    void startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                     std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                     PLMDef* definition) override;
    // Replaces `chosen` by the wanted channels the voice LAF has, ascending; answers how
    // many it lacks.
    int configureChannels(VoiceLAF* voiceLAF, RWOrdered& chosen, QSXProcessor* processor);

  private:
    [[maybe_unused]] PLMDef* _definition;
};

// Mode 3: every listed channel on each cell (a Kivarro cell names its first antenna).
class PLMMode3 : public PLMMode {
  public:
    PLMMode3(PLMMode& row, PLMDef* definition);
    ~PLMMode3() override;
    void startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                     std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                     PLMDef* definition) override;
    void storeStopCommands(RWEString ompHostName, QSXProcessor* processor,
                           PLMDef* definition) override;
    // Replaces `equippedChannels` by the listed channels the cell's voice LAFs have
    // (ascending); warns for each other one and answers how many warnings.
    int checkChannels(Cell* cell, RWOrdered& equippedChannels, QSXProcessor* processor);

  private:
    PLMDef* _definition;
};

// Mode 4: one start per cell, or per antenna when the cell's dsetup is exactly "y"; its stop
// commands run in the foreground.
class PLMMode4 : public PLMMode {
  public:
    PLMMode4(PLMMode& row, PLMDef* definition);
    ~PLMMode4() override;
    void startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                     std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                     PLMDef* definition) override;
    void storeStopCommands(RWEString ompHostName, QSXProcessor* processor,
                           PLMDef* definition) override;

  private:
    [[maybe_unused]] PLMDef* _definition;
};

// Modes 7 to 15 (need the ECP's f545 feature): CDMA cells, the carrier when equipped, the
// service option (7, 8) and the generation type (11 to 15).
class PLMMode7 : public PLMMode {
  public:
    PLMMode7(PLMMode& row, PLMDef* definition);
    ~PLMMode7() override;
    void startScript(ECP* ecp, RWEString& startScript, RWEString& startCommands,
                     std::vector<RWEString>& expectedLines, QSXProcessor* processor,
                     PLMDef* definition) override;
    void storeStopCommands(RWEString ompHostName, QSXProcessor* processor,
                           PLMDef* definition) override;
    // harnex_generic.CCarr_Eq for the mode's carrier: non-zero when some cell has it
    // equipped. The function is asked for the carrier alone; `cellInstanceId` is not sent.
    int checkCarrier(RWEString cellInstanceId, QSXProcessor* processor);

  private:
    PLMDef* _definition;
};
