// BHDataAccess: a busy-hour manager's records as trend data (one series per instance, one
// point per period with its busiest value); BHChildCollector: one data row per visited
// instance of a subtree.
#pragma once

#include <vector>

#include "dictmodel/instances.h"
#include "kitext/rwestring.h"
#include "predict/datatrend.h"

class BHInstance;
class BHInstanceManager;
class DataBuffer;

class BHDataAccess : public DataTrendAccess {
  public:
    // manager is not owned and must outlive this object.
    explicit BHDataAccess(BHInstanceManager* manager);
    ~BHDataAccess() override;

    int keys() override;
    int key(int i) override;
    void getData(int i, RWTValOrderedVector<DataTrendPair>& out) override;
    RWTime firstTime() override;
    RWTime lastTime() override;
    int secondsPerPeriod() override;

  private:
    [[maybe_unused]] BHInstanceManager* _manager;  // kept for the owner; the records are copied
    std::vector<BHInstance*> _records;  // ascending instance id text
};

class BHChildCollector : public PREntityInstanceVisitor {
  public:
    BHChildCollector(int key1, int key2, const RWEString& label, double value,
                     PREntityInstance* root, DataBuffer& buffer);
    void visitInstance(PREntityInstance* inst) override;

  private:
    DataBuffer* _buffer;
    int _key1;
    int _key2;
    RWEString _label;
    double _value;
    PREntityInstance* _root;
};
