// The command line read into options, called directly.
#include "runner/RunnerOptions.h"
#include "runner/RunnerHarness.h"

namespace {

RunnerOptions parsed(const QStringList& arguments, QString* error) {
    RunnerOptions options;
    EXPECT_TRUE(parseRunnerOptions(QStringList{"brixrun"} + arguments, &options, error)) << error->toStdString();
    return options;
}

} // namespace

TEST(RunnerOptions, ListNamesAreTrimmedAndGivenOnce) {
    QString error;
    EXPECT_EQ(parsed({"--list", " a , b"}, &error).list, QStringList({"a", "b"}));
    EXPECT_EQ(parsed({"--list", ""}, &error).list, QStringList());
    RunnerOptions options;
    EXPECT_FALSE(parseRunnerOptions({"brixrun", "--list", "a,b,a"}, &options, &error));
    EXPECT_EQ(error, QStringLiteral("--list 'a,b,a': 'a' is listed twice"));
    EXPECT_FALSE(parseRunnerOptions({"brixrun", "--list", "a,,b"}, &options, &error));
    EXPECT_EQ(error, QStringLiteral("--list 'a,,b': name 2 is empty"));
}
