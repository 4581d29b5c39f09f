// The output file called directly: what happens to what already exists
// under its name, and to its temporary file.
#include "runner/OutputFile.h"
#include "runner/RunnerHarness.h"

#include <sys/stat.h>

// What the last resort of a second stop signal does: every temporary file
// not yet committed goes, the final names stay as they were.
TEST(OutputFile, PendingTemporaryFilesAreRemovedAtOnce) {
    RunnerDir dir;
    dir.writeFile("old.csv", "kept");
    OutputFile a, b;
    QString error;
    ASSERT_TRUE(a.open(dir.path("old.csv"), &error));
    ASSERT_TRUE(b.open(dir.path("new.csv"), &error));
    a.write("x");
    EXPECT_EQ(dir.entries().size(), 3);
    removePendingOutputFiles();
    EXPECT_EQ(dir.entries(), QStringList{"old.csv"});
    EXPECT_EQ(dir.readFile("old.csv"), QByteArray("kept"));
}

// A symbolic link stays a link, its target replaced with the file's mode.
TEST(OutputFile, OutputThroughALinkReplacesItsTarget) {
    RunnerDir dir;
    dir.writeFile("target.csv", "old");
    ASSERT_TRUE(QFile::setPermissions(dir.path("target.csv"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(QFile::link("target.csv", dir.path("link.csv")));
    OutputFile out;
    QString error;
    ASSERT_TRUE(out.open(dir.path("link.csv"), &error)) << error.toStdString();
    out.write("new");
    ASSERT_TRUE(out.commit(&error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(dir.path("link.csv")).isSymLink());
    EXPECT_EQ(dir.readFile("target.csv"), QByteArray("new"));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(dir.path("target.csv")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
