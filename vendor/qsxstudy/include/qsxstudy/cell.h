// The cells a study covers, and the reader that hangs the scenario's cells, antennas and
// voice LAFs under a list of ECPs. A cell compares as its full key ("system-ECP-cell") and
// owns the antennas of its antennaList.
#pragma once

#include "hubclient/xmlresponse.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class Antenna;
class CvTokenizer;
class RWCollection;

class Cell : public RWCollectableString {
  public:
    // A cell made by a study: these three fields, every other text empty.
    Cell(const RWEString& key, const RWEString& instanceId, const RWEString& localKey);
    // A task's cell-list row: instance id, cell id, system id, ECP id; the key is
    // "system-ECP-cell".
    explicit Cell(CvTokenizer& row);
    // A scenario row: key, instance id, local key, fr0tech, dsetup (the int tells the two
    // row forms apart).
    Cell(CvTokenizer& row, int);
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    // Destroys its antennas (and their voice LAFs).
    ~Cell() override;

    // The key's first field (the whole key without "-"), and its second (empty without "-").
    RWEString systemId() const;
    RWEString ecpId() const;
    // Inserts the antenna at its key's place and takes it over.
    void addAntenna(Antenna* antenna);
    // 1 when fr0tech begins with "rcs" (case-sensitive), else 0; 0 for an empty fr0tech.
    int kivarro() const;

    RWEString instanceId;
    RWEString localKey;
    RWEString fr0tech;
    RWEString dsetup;
    RWEString antennaId;
    RWEString carrierId;
    RWSortedVector antennaList;  // by antenna key; owned
    RWEString command;
};

// Builds the cell, antenna and voice LAF layers under the ECPs of a collection. The caller
// sets `section` to "Cells", "Antennas" or "VoiceLAFs" (exactly) before parsing the answer
// of sql(), antennaSql() or voicelafSql(), in that order: each row is hung under the
// parent that its key's first fields name, and a row whose parent is not there is
// dropped. Any other section ignores the rows. The reader owns nothing.
class CellReader : public XMLResponseTarget {
  public:
    explicit CellReader(RWCollection& ecps);
    CellReader(Cell* cell, RWCollection& ecps);
    CellReader(Antenna* antenna, RWCollection& ecps);
    ~CellReader() override;

    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& row) override;
    void addCells(CvTokenizer& row);
    void addAntennas(CvTokenizer& row);
    void addVoiceLAFs(CvTokenizer& row);

    RWEString sql() const;
    RWEString antennaSql() const;
    RWEString voicelafSql() const;

    RWEString section;

  private:
    RWCollection& _ecps;
    [[maybe_unused]] Cell* _cell = nullptr;  // kept for the caller, read by no operation
    [[maybe_unused]] Antenna* _antenna = nullptr;
};
