// ConfigurationManager: reads and writes parameter-set files, owns the sets, chooses the
// current one and publishes it in GlobalCurrentConfig, where every consumer of
// parameters finds it. A program normally has one manager, made at start.
//
// The file is a form file:
//   (CONFIGURATIONS
//     (DEFAULT ops)
//     (CONFIGURATION ops (REDEFINES base)
//       (VALUES (STRING Title Report) (limits (REAL Ratio 0.5 (RANGE (LOW 0) (HIGH 1)))))))
//
// Observers are told LOADED after a top-level load, CHANGED after a change of the
// current set, an addition or a removal, and DESTROYING on destruction.
#pragma once

#include <memory>
#include <vector>

#include "kitext/model.h"
#include "kitext/rwestring.h"

class CVConfiguration;
class FormFileEntry;

class ConfigurationManager : public RWEModel {
  public:
    // Becomes GlobalConfigManager and starts the parameter notifiers made before it.
    ConfigurationManager();
    ConfigurationManager(const ConfigurationManager&) = delete;
    ConfigurationManager& operator=(const ConfigurationManager&) = delete;
    ~ConfigurationManager() override;

    // 1 on success; 0 when the file cannot be read or a set had no name.
    virtual int readFile(const RWCString& file, int topLevel);
    int readEntry(FormFileEntry& entry, int topLevel, int selectDefault);
    // Writes the top-level sets (null: back to the top-level file). The file is replaced
    // whole: a new file is written beside it and renamed over it. 1 or 0.
    int writeFile(const char* file);
    // A new CONFIGURATIONS entry (the caller owns it) with the sets read from the
    // top-level file.
    virtual FormFileEntry* formFileEntry(int withDefault);

    int configurationCount() const { return static_cast<int>(configurations_.size()); }
    // In name order; bounds-checked (RWBoundsErr).
    CVConfiguration* configuration(int i) const;
    CVConfiguration* configuration(const RWCString& name) const;
    CVConfiguration* currentConfiguration() const { return current_; }
    CVConfiguration* currentConfiguration(const RWCString& name, int notify);
    // Always sets GlobalCurrentConfig; notifies only when the current set changes.
    CVConfiguration* currentConfiguration(CVConfiguration* set, int notify);
    // Takes ownership; null (and the caller keeps it) when a set of that name is there.
    CVConfiguration* addConfiguration(CVConfiguration* set, int notify);
    // Hands the set back to the caller.
    CVConfiguration* removeConfiguration(CVConfiguration* set, int notify);
    // A new editable set, not added (the caller owns it).
    CVConfiguration* newConfiguration(const RWEString& name, CVConfiguration* base, int notify);
    void resolveParents();
    void checkBaseConfigs();
    void clearAndDestroy();

    const RWEString& topLevelFile() const { return topLevelFile_; }
    void topLevelFile(const RWCString& name) { topLevelFile_ = name; }
    int overrideFileCount() const { return static_cast<int>(overrideFiles_.size()); }
    RWEString overrideFile(int i) const;

    // The rules of the whole file (the caller owns them).
    static FormFileEntry* syntaxFFE();
    // Checks an entry against syntaxFFE(); faults go to cerr. The manager never calls it.
    static int checkSyntax(FormFileEntry& entry);

  private:
    size_t position(const RWCString& name) const;

    std::vector<std::unique_ptr<CVConfiguration>> configurations_;
    CVConfiguration* current_ = nullptr;
    RWEString topLevelFile_;
    std::vector<RWEString> overrideFiles_;
};

// The manager made last (null after its destruction), the current set, and the set that
// every new set takes as its base (null unless a program sets it).
extern ConfigurationManager* GlobalConfigManager;
extern CVConfiguration* GlobalCurrentConfig;
extern CVConfiguration* GlobalDefaultBaseConfig;
