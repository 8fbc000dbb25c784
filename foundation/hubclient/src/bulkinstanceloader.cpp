#include "hubclient/bulkinstanceloader.h"

#include "kit/collections.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "qiface/cvsender.h"

BulkInstanceDataMaker::~BulkInstanceDataMaker() = default;

BulkInstanceLoader::~BulkInstanceLoader() = default;

void BulkInstanceLoader::bulkInsert(RWIterator& objects) {
    try {
        const RWEString schema = maker_.schema();
        // The request is gathered in one chunked buffer, rows included, and joined once.
        DataBuffer request(4096);
        const auto add = [&request](const RWCString& text) {
            request.append(text.data(), static_cast<unsigned>(text.length()));
        };
        add("<QUERY Type=\"DB\">\n <BULKINSERT>\n");
        add(schema);
        add("  <DATA>\n");
        while (RWCollectable* object = objects()) maker_.addObject(request, object);
        add("  </DATA>\n");
        add(" </BULKINSERT>\n</QUERY>\n");
        sender_.send(request.toString());
    } catch (CvException& e) {
        e.context("Bulk-inserting data into \"" + maker_.tableName() + "\"");
        throw;
    }
}
