// CvEDSRepositoryFactory: makes the external-data-source repositories (type 4, EDSASCII; type
// 5, EDSODBC) and hands every other type to the standard factory (1 ASCII, 2 XML, the rest refused). Every
// repository it makes gets the factory's one connection policy (1 "virgin", 0 "pooled"),
// which a repository's own "ConnectionPolicy" key overrides. Only constructed as the base of
// the database repository factory, which sets the policy.
#pragma once

#include "gwmodel/stdrepositories.h"

class CvEDSRepositoryFactory : public CvStdRepositoryFactory {
  public:
    ~CvEDSRepositoryFactory() override;

    // The new repository belongs to the caller.
    CvRepository* create(CvRepository::Type type, CvPackage* package) override;

  protected:
    explicit CvEDSRepositoryFactory(int connectionPolicy) : connectionPolicy(connectionPolicy) {}

    int connectionPolicy;
};
