// The command line read into options, called directly.
#include "runner/RunnerOptions.h"
#include "runner/RunnerHarness.h"

TEST(RunnerOptions, ListNamesAreTrimmedAndGivenOnce) {
    struct Case {
        const char* list;
        QStringList names;   // when accepted
        const char* refusal; // empty: accepted
    };
    // An empty list is accepted and gives no names, but an empty name between commas is refused,
    // with its position counted from 1: in 'a,,b' it is name 2.
    const Case cases[] = {
        {" a , b", {"a", "b"}, ""},
        {"", {}, ""},
        {"a,b,a", {}, "--list 'a,b,a': 'a' is listed twice"},
        {"a,,b", {}, "--list 'a,,b': name 2 is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        RunnerOptions options;
        QString error;
        const bool accepted = parseRunnerOptions({"brixrun", "--list", c.list}, &options, &error);
        // The streamed error shows the reason of an unexpected refusal; the names are compared
        // only after acceptance, the message only after a refusal.
        EXPECT_EQ(accepted, *c.refusal == 0) << error.toStdString();
        if (accepted)
            EXPECT_EQ(options.list, c.names);
        else
            EXPECT_EQ(error, QString::fromUtf8(c.refusal));
    }
}
