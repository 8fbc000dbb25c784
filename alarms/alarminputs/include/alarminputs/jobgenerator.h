// CvSaJobGenerator: the first stage of the alarm pipeline. Its thread runs a dispatcher
// over its inputs (the command server); each job an input builds is announced to its
// client (the log directory, "Job Starting", one "Task Starting" per task) and queued for
// the definition loader. The dispatcher reaps no child processes: children belong to
// whoever started them.
#pragma once

#include <memory>
#include <vector>

#include "alarmcore/alarmjob.h"
#include "alarminputs/input.h"
#include "sockipc/dispatcher.h"

class CvSaJobGenerator : public CvSaJobProducer, public Selector {
  public:
    CvSaJobGenerator();
    // Stops the thread, then deletes the inputs; the jobs still queued go with the queue.
    ~CvSaJobGenerator() override;

    // Takes the input over.
    void addInput(CvSaInput* input);
    int numInputs() const { return static_cast<int>(_inputs.size()); }

    // Announces the job to its client and queues it.
    void processJob(CvSaJob* job);

    // Reaps nothing.
    void dowait() override;

  protected:
    // Serves the inputs in passes of at most 1000 ms until cancelled; a failure of one
    // pass is traced and the loop goes on.
    void run() override;

  private:
    std::vector<std::unique_ptr<CvSaInput>> _inputs;
};
