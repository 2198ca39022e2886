// A writer that dies in the middle of a take: writes `before` takes to the
// history file, then starts one more and kills itself with SIGKILL right
// after its statement number `dieAt` (1 is BEGIN). Before dying it prints the
// statement's name. Exits 0 if the take had fewer statements.
//   history_writer FILE BEFORE DIE_AT
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "HistoryTestSupport.h"
#include "history/HistoryStore.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const int before = std::atoi(argv[2]);
    const int dieAt = std::atoi(argv[3]);
    int statement = 0;
    bool dying = false;
    vocarine::StoreOptions options;
    options.afterStatement = [&](const char* name) {
        if (!dying || ++statement != dieAt)
            return;
        std::printf("%s\n", name);
        std::fflush(stdout);
        kill(getpid(), SIGKILL);
        pause();
    };
    vocarine::HistoryStore store(QString::fromLocal8Bit(argv[1]), options);
    if (!store.Open())
        return 3;
    using vocarine::Verdict;
    for (int i = 0; i < before; ++i) {
        if (!store.Write(historytest::Take(1000 + i, "old.txt", 1 + i % 3,
                                           {{"do", 60, Verdict::InTune, 3.0}, {"re", 62, Verdict::Flat, -41.5}})))
            return 4;
    }
    // A take of a new file, cell and syllables, so that every kind of statement is in it.
    dying = true;
    if (!store.Write(historytest::Take(5000, "new.txt", 9,
                                       {{"fi", 66, Verdict::Sharp, 33.3}, {"sol", 67, Verdict::Missed, {}},
                                        {"la", 69, Verdict::InTune, -2.0}})))
        return 5;
    return 0;
}
