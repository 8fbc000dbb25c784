// The report engine's individual, summary and total tables over the traffic fixture's loaded
// gateway (enginetablesfixture.h).
#include "enginetablesfixture.h"

using namespace enginetables;

TEST_F(Tables, IndividualTableOfATimeAndElementReportWithSplitKeys) {
    addField("Drops");
    def->_outputOptions.splitKey = "Region,1,Cluster,2";
    ASSERT_EQ(engine->prepareIndividualTable(), 1) << log.all();
    ASSERT_TRUE(engine->_individualTable);
    EXPECT_EQ(engine->_individualTableMark, 1);
    EXPECT_EQ(def->splitKeyCount(), 2);
    EXPECT_NE(log.all().find("Preparing Individual Report Table...\n"), std::string::npos);
    const PerformTable* table = engine->_individualTable->table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 8);
    std::vector<std::string> columns;
    for (int i = 0; i < table->columnCount(); ++i) columns.push_back(text(table->columnName(i)));
    ASSERT_EQ(columns.size(), 6u) << log.all();
    EXPECT_EQ(columns[0], "InstanceId");
    EXPECT_EQ(columns[1], "TSTAMP");
    EXPECT_EQ(columns[3], "__rgRegion1");
    EXPECT_EQ(columns[4], "__rgCluster2");
    EXPECT_EQ(columns[5], "Column 5");
    EXPECT_EQ(text(table->columnHeading(3, 0)), "Region");
    EXPECT_EQ(text(table->columnHeading(4, 0)), "Cluster");
    // Cell values from the instances' report names.
    PerformRowHandle north = table->fetchFirstRow("101", 0);
    ASSERT_TRUE(north.isValid());
    EXPECT_EQ(text(north->columnValue(3)), "=\"A\"") << log.all();
    EXPECT_NE(log.all().find("#WARP\tDrops\t"), std::string::npos) << log.all();
    // No criteria: nothing rejected, every row counts.
    EXPECT_DOUBLE_EQ(engine->confidenceFactor(), 1.0);
}


TEST_F(Tables, CriteriaFailuresArePrunedAndFixTheConfidenceFactor) {
    addField("Drops");
    criteria(*def, "Drops", "> 1");  // drops 0 and 1 of each cell fail
    ASSERT_EQ(engine->prepareIndividualTable(), 1) << log.all();
    EXPECT_EQ(log.count("Pruning 4 criteria failures from cell"), 1u) << log.all();
    EXPECT_EQ(package("cell")->nFilterables(), 4);
    EXPECT_EQ(engine->_prunedInstances.entries(), 0u);
    EXPECT_EQ(engine->_individualTable->table()->rowCount(), 4);
    EXPECT_DOUBLE_EQ(engine->confidenceFactor(), 4.0 / (4 + 4));
    // The relations were rebuilt over the objects that stay.
    EXPECT_EQ(objectsOf(package("cell"), 101), 2);
    // A second preparation keeps the factor of the first.
    ASSERT_EQ(engine->prepareIndividualTable(), 1);
    EXPECT_EQ(log.count("Pruning 4 criteria failures from cell"), 1u);
    EXPECT_DOUBLE_EQ(engine->confidenceFactor(), 0.5);
}

TEST_F(Tables, EveryObjectRejectedIsTheNoDataFailureOrTheConfidenceBanner) {
    addField("Drops");
    criteria(*def, "Drops", "> 100");
    EXPECT_EQ(tvtest::messageOf([&] { engine->prepareIndividualTable(); }),
              "No data. Check Date-Time Scope or Template Criteria for errors.\n");
    EXPECT_EQ(package("cell")->nFilterables(), 0);
}

TEST_F(Tables, AConfidenceReportWithoutObjectsLogsTheBanner) {
    addField("Drops");
    criteria(*def, "Drops", "> 100");
    def->_reportType = "Confidence";
    EXPECT_EQ(engine->prepareIndividualTable(), 1);
    EXPECT_NE(log.all().find("=================================================== \n"
                             " No Data. Check Filter in Confidence Report Editor  \n"),
              std::string::npos)
        << log.all();
}

// Fault: the filter's four or three leading columns left out the mean-attempts column of
// element-and-time reports of kind N, so the criteria were tested on the neighbouring cell.
TEST_F(Tables, KindNCriteriaTestTheFieldsOwnCells) {
    CvPackage* cell = package("cell");
    for (const char* c : {"_Cv_BHValue", "_Cv_BHCount"}) cell->addAttributeColumn(c, CvValue::toType("DOUBLE"));
    for (CvObjectBody* o : cell->objects().objects()) {
        cell->column("_Cv_BHValue")->segment(o->rowRef().segment)->setDouble(o->rowRef().row, 6.0);
        cell->column("_Cv_BHCount")->segment(o->rowRef().segment)->setDouble(o->rowRef().row, 2.0);
    }
    def->setStrategy(1);
    def->_kind = 'N';
    addField("Drops");
    criteria(*def, "Drops", "< 2");  // the mean attempts (3) would fail every row
    ASSERT_EQ(engine->prepareIndividualTable(), 1) << log.all();
    const std::vector<std::string> columns = columnNames(*engine->_individualTable);
    ASSERT_EQ(columns.size(), 5u);
    EXPECT_EQ(columns[3], "Mean Attempts ");
    EXPECT_EQ(columns[4], "Column 4");
    EXPECT_EQ(log.count("Pruning 4 criteria failures from cell"), 1u) << log.all();
    EXPECT_EQ(engine->_individualTable->table()->rowCount(), 4);
    const PerformTable* t = engine->_individualTable->table();
    EXPECT_EQ(text(t->columnHeading(3, 0)), "Mean Attempts ");
    EXPECT_EQ(text(t->columnHeading(3, 2)), "(Attempts)");
    EXPECT_NE(log.all().find("#WARP\tMean Attempts\t_Cv_BHValue / _Cv_BHCount \n"), std::string::npos);
    // The total table shares the heading object.
    ASSERT_EQ(engine->prepareTotalTable(), 1) << log.all();
    const PerformTable* total = engine->_totalTable->table();
    int at = -1;
    for (int i = 0; i < total->columnCount(); ++i)
        if (text(total->columnName(i)) == "Mean Attempts ") at = i;
    ASSERT_GE(at, 0);
    EXPECT_EQ(total->performColumn(at)->heading(), static_cast<PerformColumnHeading*>(engine->_meanAttemptsHeading.get()));
    EXPECT_EQ(t->performColumn(3)->heading(), static_cast<PerformColumnHeading*>(engine->_meanAttemptsHeading.get()));
    EXPECT_NE(log.all().find("#WARP\tMean Attempts\tSUM( ElementAndTime.cell, _Cv_BHValue )/ SUM( "
                             "ElementAndTime.cell, _Cv_BHCount )\n"),
              std::string::npos)
        << log.all();
}

TEST_F(Tables, TotalTableAndSummaryPage) {
    addField("Drops");
    def->_outputOptions.splitKey = "Region,1,Cluster,2";
    engine->_reportControl = std::make_unique<ReportControl>(".", log, *def, 1);
    // Without a summary part: 1 and no page; with one but no total row: 0.
    EXPECT_EQ(engine->doSummary(), 1);
    def->_doSummary = 1;
    EXPECT_EQ(engine->doSummary(), 0);
    EXPECT_EQ(engine->_reportControl->pageCount(), 0);
    ASSERT_EQ(engine->prepareTotalTable(), 1) << log.all();
    EXPECT_EQ(engine->_totalTableMark, 0);
    EXPECT_NE(log.all().find("Preparing Total Table Data...\n"), std::string::npos);
    const std::vector<std::string> columns = columnNames(*engine->_totalTable);
    EXPECT_EQ(columns, (std::vector<std::string>{"Id", "Totals", "__rgRegion1", "__rgCluster2", "Column 4"}))
        << log.all();
    const PerformTable* total = engine->_totalTable->table();
    EXPECT_EQ(total->performColumn(2)->heading(), static_cast<PerformColumnHeading*>(engine->_splitKeyHeadings[0].get()));
    EXPECT_EQ(total->performColumn(3)->heading(), static_cast<PerformColumnHeading*>(engine->_splitKeyHeadings[0].get()));
    EXPECT_TRUE(total->fetchFirstRow("1", 0).isValid()) << log.all();

    // The summary page: "Summary" with the total row from column 2.
    ASSERT_EQ(engine->prepareSummaryTable(), 1) << log.all();
    EXPECT_EQ(engine->doSummary(), 1);
    ASSERT_EQ(engine->_reportControl->pageCount(), 1);
    EXPECT_NE(log.all().find("Creating summary report page..."), std::string::npos);
    ReportPage* page = engine->_reportControl->page(0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(text(page->name()), "Summary");
    ASSERT_EQ(page->matrixCount(), 1);
    ReportMatrix* matrix = page->matrix(0);
    EXPECT_EQ(text(matrix->name()), "Summary");
    EXPECT_EQ(matrix->dataType(), 1);
    ASSERT_NE(matrix->detail(), nullptr);
    // The four summary rows, then the totals row of the total table's row "1".
    ReportDetail* detail = matrix->detail();
    EXPECT_GE(detail->rows(), engine->summaryTable().table()->rowCount());
    EXPECT_EQ(text(detail->totalRow()).rfind("TOTALS", 0), 0u) << text(detail->totalRow()) << log.all();
}

TEST_F(Tables, SummaryTableByArrangement) {
    addField("Drops");
    // Time and element: one row per time stamp, every row kept.
    ASSERT_EQ(engine->prepareSummaryTable(), 1) << log.all();
    EXPECT_NE(log.all().find("Preparing Summary Table Data...\n"), std::string::npos);
    PerformTableHandle byTime = engine->summaryTable();
    ASSERT_TRUE(byTime.table());
    EXPECT_EQ(columnNames(byTime)[0], "TSTAMP");
    EXPECT_EQ(byTime.table()->rowCount(), 4);
    // Element and time: cell 102 without valid rows (no cvn_cell rows) is left out.
    CvPackage* traffic = package("cvn_cell");
    RWOrdered gone;
    for (CvObjectBody* o : traffic->objects().objects())
        if (Filterable(o).attrGet("instance_id").getInt() == 102) gone.insert(o);
    ASSERT_EQ(gone.entries(), 4u);
    traffic->removeObjects(gone);
    engine->_trafficGatewayManager->rebuildRelations();
    engine->_rgReapTables.insert(new RWCollectableString("cvn_cell"));
    def->setStrategy(1);
    ASSERT_EQ(engine->prepareSummaryTable(), 1) << log.all();
    PerformTableHandle byElement = engine->summaryTable();
    const std::vector<std::string> columns = columnNames(byElement);
    ASSERT_GE(columns.size(), 3u);
    EXPECT_EQ(columns[0], "InstanceId");
    EXPECT_EQ(columns[2], "Column 2");
    EXPECT_EQ(byElement.table()->rowCount(), 1) << log.all();
    EXPECT_TRUE(byElement.table()->fetchFirstRow("101", 0).isValid());
}

namespace {

// The aggregation code of a sum over time and a mean over elements.
std::string sumOverTimeMeanOverElements() {
    for (char c = 'A'; c <= 'Z'; ++c) {
        const auto code = static_cast<PRAggregationType>(c);
        if (timeFunction(code) == PRAggSum && elementFunction(code) == PRAggAverage) return std::string(1, c);
    }
    return "?";
}

struct MixedTables : Tables {
    MixedTables() { handle = cellDictionary(code.c_str()); }
    std::string code = sumOverTimeMeanOverElements();
};

}  // namespace

TEST_F(MixedTables, TwoLevelFieldsNestTheFunctionsInTheTotalAndApplyOneInTheSummary) {
    ASSERT_NE(code, "?");
    ReportFieldDef* drops = addField("Drops");
    def->setStrategy(1);
    RWEString collection;
    EXPECT_EQ(text(engine->reportColumnText(*drops, 64, collection)),
              "mean(ElementAndTime, sum(cell, protect(cvn_cell.drops)))");
    EXPECT_EQ(text(collection), "All");
    EXPECT_EQ(text(engine->reportColumnText(*drops, 1, collection)), "sum(cell, protect(cvn_cell.drops))");
    EXPECT_EQ(text(collection), "ElementAndTime");
    EXPECT_EQ(text(engine->reportColumnText(*drops, 2, collection)), "protect(cvn_cell.drops)");
    EXPECT_EQ(text(collection), "cell");
    // Time and element: the element function over the report's table.
    def->setStrategy(2);
    EXPECT_EQ(text(engine->reportColumnText(*drops, 1, collection)), "mean(cell, protect(cvn_cell.drops))");
    EXPECT_EQ(text(collection), "TimeAndElement");
    // A field whose expression cannot be made: an empty text, the column still added.
    ReportFieldDef* bad = addField("Bad", "nosuch +");
    EXPECT_EQ(text(engine->reportColumnText(*bad, 2, collection)), "");
    ASSERT_EQ(engine->prepareIndividualTable(), 1) << log.all();
    EXPECT_EQ(columnNames(*engine->_individualTable).back(), "Column 4");
    EXPECT_NE(log.all().find("#WARP\tBad\t\n"), std::string::npos) << log.all();
}

TEST_F(Tables, WeeklyElementAndTimeWithABusyHour) {
    def->setStrategy(1);
    def->setTimeAggregation(TimeAggWeek);
    def->_bhClusterEntityId = "7";
    ASSERT_EQ(engine->usingBusyHour(), 1);
    addField("Drops");
    criteria(*def, "Drops", "> 1");
    ASSERT_EQ(engine->prepareIndividualTable(), 1) << log.all();
    EXPECT_EQ(columnNames(*engine->_individualTable),
              (std::vector<std::string>{"InstanceId", "TSTAMP", "Week Beginning", "Date/Hour", "Column 4"}));
    // Four leading columns: the criteria test the field's cells.
    EXPECT_EQ(log.count("Pruning 4 criteria failures from cell"), 1u) << log.all();
    ASSERT_EQ(engine->prepareTotalTable(), 1) << log.all();
    EXPECT_EQ(columnNames(*engine->_totalTable), (std::vector<std::string>{"Id", "Totals", "", "Column 3"}));
    EXPECT_TRUE(engine->_totalTable->table()->isPrimaryKey(1));
}

TEST_F(Tables, SplitKeysOfElementAndTimeTablesAreHiddenUnlessAlwaysShown) {
    def->setStrategy(1);
    def->_outputOptions.splitKey = "Region,1,Cluster,2,,3";  // the walk ends at the empty label
    addField("Drops");
    ASSERT_EQ(engine->prepareIndividualTable(), 1) << log.all();
    const PerformTable* t = engine->_individualTable->table();
    ASSERT_EQ(text(t->columnName(3)), "__rgRegion1");
    EXPECT_EQ(text(t->columnName(5)), "Column 5");
    EXPECT_EQ(def->splitKeyCount(), 2);
    ASSERT_EQ(engine->_splitKeyHeadings.size(), 3u);
    {
        // Row handles go before the table's last handle.
        PerformRowHandle row = t->fetchFirstRow("101", 0);
        ASSERT_TRUE(row.isValid());
        EXPECT_TRUE(row->isNull(3));  // nullInt()
    }
    // The summary of element and time shows them, under the same headings.
    ASSERT_EQ(engine->prepareSummaryTable(), 1) << log.all();
    const PerformTable* s = engine->summaryTable().table();
    ASSERT_EQ(text(s->columnName(2)), "__rgRegion1");
    EXPECT_EQ(s->performColumn(2)->heading(), static_cast<PerformColumnHeading*>(engine->_splitKeyHeadings[1].get()));
    EXPECT_EQ(text(s->fetchFirstRow("102", 0)->columnValue(2)), "=\"B\"");
    // Shown in the individual table with AlwaysShowSplitKey.
    def->_attributes.add("AlwaysShowSplitKey", "T");
    ASSERT_EQ(engine->prepareIndividualTable(), 1) << log.all();
    EXPECT_EQ(text(engine->_individualTable->table()->fetchFirstRow("101", 0)->columnValue(3)), "=\"A\"");
    EXPECT_EQ(engine->_splitKeyHeadings.size(), 3u);  // made once per run
}

TEST_F(Tables, IndividualPagesByArrangement) {
    addField("Drops");
    engine->_reportControl = std::make_unique<ReportControl>(".", log, *def, 1);
    EXPECT_EQ(engine->doIndividual(), 1);  // no individual part
    EXPECT_EQ(engine->_reportControl->pageCount(), 0);
    def->_doIndividual = 1;
    def->setStrategy(1);
    ASSERT_EQ(engine->prepareIndividualTable(), 1) << log.all();
    ASSERT_EQ(engine->prepareSummaryTable(), 1) << log.all();
    // Element and time: one matrix per element on the "Individual" page.
    EXPECT_EQ(engine->doIndividual(), 1);
    ASSERT_EQ(engine->_reportControl->pageCount(), 1);
    ReportPage* page = engine->_reportControl->page(0);
    EXPECT_EQ(text(page->name()), "Individual");
    EXPECT_EQ(page->matrixCount(), 2) << log.all();
    EXPECT_NE(log.all().find("Extracting Individual Element Report for: 101\n"), std::string::npos) << log.all();
}
