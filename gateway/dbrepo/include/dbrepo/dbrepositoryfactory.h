// CvDbRepositoryFactory: the top of the repository factory chain that programs loading
// gateways from the database give their loaders. Type 3 (DATABASE) makes a database
// repository; every other type goes to the external-data-source factory and from there to
// the standard one. The client and status provider are not owned and may be null.
#pragma once

#include "edsrepo/edsrepositoryfactory.h"

class CvDbRepositoryClient;
class CvStatusProvider;

class CvDbRepositoryFactory : public CvEDSRepositoryFactory {
  public:
    CvDbRepositoryFactory(int arraySize, CvDbRepositoryClient* client, int connectionPolicy,
                          CvStatusProvider* statusProvider);
    ~CvDbRepositoryFactory() override;

    // The database repositories made from now on read their rows through COPY.
    void readByCopy(bool on) { byCopy = on; }

    // The new repository belongs to the caller.
    CvRepository* create(CvRepository::Type type, CvPackage* package) override;

  private:
    int arraySize;
    bool byCopy = false;
    CvDbRepositoryClient* client;
    CvStatusProvider* statusProvider;
};
