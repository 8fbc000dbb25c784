// An event control manager is one configured GROUP of the preprocessing configuration:
// its patterns over event ids, its controls (time-out, update-count threshold,
// inter-update delay), its translations and its nested groups. Events reach it through
// match and addEvent; when a control expires it packs the events it holds into a new
// EventGroup for its listener, and the group's stage reports keep at most one of its
// groups in processing and the inter-update delay between a group's post-processing and
// the next release.
//
// States: collecting (no group in processing), processing (a group released, not yet
// scavenged), held for processing (an expiry came while a group was in processing) and
// held for delay (waiting for the inter-update delay). While held, events are collected
// but not reported to the controls.
#pragma once

#include <memory>
#include <vector>

#include "eventhub/eventcontrol.h"
#include "eventhub/eventgroup.h"
#include "eventhub/eventnotification.h"
#include "eventhub/eventtranslator.h"
#include "kit/tcollections.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class CvEvent;
class EventGroupListener;
class EventMatchMaker;
class FormFileEntry;
class RWEResizeSet;
class RWESortedVector;

class EventControlManager : public EventControlNotificationHandler, public EventGroupChangeSubscriber {
  public:
    using PatternList = RWTPtrOrderedVector<RWEString>;

    static const RWEString IDENTIFIER_EVENT_UPDATE_TIME;       // "timeout"
    static const RWEString IDENTIFIER_EVENT_UPDATE_COUNT;      // "updateCountThreshold"
    static const RWEString IDENTIFIER_EVENT_PROCESSING_DELAY;  // "interUpdateDelay"
    static constexpr unsigned _MAX_TICKET = 1024;

    // A match maker with the patterns in order; no controls yet.
    EventControlManager(const PatternList& patterns, EventGroupListener* listener);
    ~EventControlManager() override;

    // --- Configuration ------------------------------------------------------------
    // The managers of the GROUP children of a PREPROCESS entry, nested under `parent`
    // (which owns them); answers the last one, null without GROUP. Without a parent only
    // the last manager is kept. Errors raise CvException; a manager already made stays in
    // its parent.
    static EventControlManager* readEntry(FormFileEntry& entry, EventGroupListener* listener,
                                          EventControlManager* parent);
    static EventControlManager* setupEventGroups(FormFileEntry& entry, EventGroupListener* listener,
                                                 EventControlManager* parent);
    // A manager of the patterns; under a parent it starts with copies of the parent's
    // controls, its delay and its listener, and the parent owns it.
    static EventControlManager* newSpec(const PatternList& patterns, EventGroupListener* listener,
                                        EventControlManager* parent);
    // The CONTROL children of one GROUP entry: identifier (letter case ignored) and setting.
    int setupEventControls(FormFileEntry& group);
    // The TRANSLATE children of one GROUP entry.
    int setupEventTranslations(FormFileEntry& group);
    int setEventControl(const EventControl* control);
    int setTimeoutControl(const RWEString& setting);
    int setUpdateCountThresholdControl(const RWEString& setting);
    int setInterUpdateDelayControl(const RWEString& setting);
    void setImmediateControl();
    // Takes the manager over.
    void addDerivedControlManager(EventControlManager* manager);

    // --- Use ----------------------------------------------------------------------
    // The deepest, earliest-declared manager whose patterns accept the event's id; null
    // when none does.
    EventControlManager* match(const CvEvent& event);
    // Takes the event: 1 when it was new, 0 when it was merged into an equal event held
    // (its instances added; the given event destroyed). The controls count its instances.
    int addEvent(CvEvent* event);
    // On the notification thread.
    void handleControlExpired(unsigned ticket, EventControl& control) override;
    // Under the group's monitor.
    void eventGroupProcessingDone(EventGroup& group, EventGroup::EventGroupStatus status) override;
    // No group of this manager or of a nested one is in processing.
    bool canBeDestroyed();
    bool isValid() const;

    void setEventListener(EventGroupListener* listener);
    EventGroupListener* getEventListener() const;
    bool hasTranslations() const { return _hasTranslations; }
    void hasTranslations(bool flag) { _hasTranslations = flag; }
    bool groupInReserve() const;
    void groupInReserve(bool flag);
    const std::vector<std::unique_ptr<EventControl>>& getEventControls() const { return _eventControls; }
    EventControl* getImmediateControl() const { return _immediateControl; }
    EventInterUpdateDelayControl* getInterUpdateDelayControl() const { return _interUpdateDelayControl.get(); }
    const std::vector<std::unique_ptr<EventControlManager>>& getDerivedControlManagers() const {
        return _derivedControlManagers;
    }
    double getInterUpdateDelay() const;
    EventControl* findEventControl(const RWEString& name) const;
    // Inserts every held event into `out`; the manager keeps them.
    void getEventList(RWESortedVector& out) const;
    size_t eventCount() const;
    // Forgets the held events without destroying them.
    void clearEvents();
    void clearAndDestroyEvents();

    unsigned currentTicket() const;
    unsigned nextTicket();

    // Steps of the algorithms; called with the monitor held, except notifyEventInserted.
    void resetEventControls();
    void activateInterUpdateDelay(int seconds);
    EventGroup* makeEventGroup(RWESortedVector& events);
    void submitEventGroup();
    void notifyEventInserted(unsigned instances);

    bool operator==(const EventControlManager& other) const { return this == &other; }

  private:
    // Refuses a setting that is not a number of the identifier's kind.
    static void checkSetting(const RWEString& identifier, const RWEString& setting, bool whole);
    void notifyInsertedUnlocked(unsigned instances);

    std::unique_ptr<EventMatchMaker> _eventMatchMaker;
    EventTranslator _eventTranslator;
    bool _hasTranslations = false;
    std::vector<std::unique_ptr<EventControl>> _eventControls;
    EventControl* _immediateControl = nullptr;
    std::unique_ptr<EventInterUpdateDelayControl> _interUpdateDelayControl;
    RWTime _lastUpdateTime;
    bool _interUpdateDelayActive = false;
    int _interUpdateDelay = 0;
    std::vector<std::unique_ptr<EventControlManager>> _derivedControlManagers;
    std::unique_ptr<RWEResizeSet> _events;
    unsigned _ticket = 0;
    mutable RWMutexLock _ticketLock;
    EventGroup* _groupInProcess = nullptr;
    bool _groupInReserve = false;
    EventGroupListener* _eventListener;
};
