// Texts of CSV tables that the reader must take as they are written.

#include "runner/RunnerHarness.h"

// The file's own byte-order mark is skipped; a U+FEFF after it begins the
// first column's name, and one at the start of a cell begins the key. Both
// reach the output unchanged; the name is written in quotes there, so that
// reading the output back does not take its U+FEFF for a byte-order mark.
TEST(CsvText, AZeroWidthNoBreakSpaceAfterTheByteOrderMarkIsPartOfTheName) {
    RunnerDir dir;
    dir.writeFile("points.csv", "\xEF\xBB\xBF\xEF\xBB\xBFid,x\n\xEF\xBB\xBF"
                                "a,0\nb,1\n");
    const RunResult run =
        runBrixrun({"--action", "KNN", "--setting", QString::fromUtf8("primaryKey=\xEF\xBB\xBFid"), "--setting", "k=1",
                    "--list", "x", "--in", "0=" + dir.path("points.csv"), "--out", "0=" + dir.path("out.csv")});
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    EXPECT_EQ(dir.readCsv("out.csv").value(0).value(0), QString::fromUtf8("\xEF\xBB\xBFid"));
    EXPECT_EQ(dir.readFile("out.csv"), QByteArray("\"\xEF\xBB\xBFid\",This_Idx,NN_Idx_1,NN_Dist_1\n\xEF\xBB\xBF"
                                                  "a,0,1,1\nb,1,0,1\n"));
}
