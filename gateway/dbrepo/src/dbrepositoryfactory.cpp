#include "dbrepo/dbrepositoryfactory.h"

#include "dbrepo/dbrepository.h"
#include "kit/db.h"

CvDbRepositoryFactory::CvDbRepositoryFactory(int arraySize, CvDbRepositoryClient* client,
                                             int connectionPolicy,
                                             CvStatusProvider* statusProvider)
    : CvEDSRepositoryFactory(connectionPolicy),
      arraySize(arraySize),
      client(client),
      statusProvider(statusProvider) {}

CvDbRepositoryFactory::~CvDbRepositoryFactory() = default;

CvRepository* CvDbRepositoryFactory::create(CvRepository::Type type, CvPackage* package) {
    if (type == CvRepository::DATABASE) {
        auto* repository =
            new CvDbRepository(package, arraySize, client, connectionPolicy, statusProvider);
        repository->readByCopy(byCopy);
        return repository;
    }
    return CvEDSRepositoryFactory::create(type, package);
}
