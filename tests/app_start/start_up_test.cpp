// The application's start: logging comes before the settings, so that a warning of the settings
// (a trust anchor overridden) is in the run's log file; and the process writes no core dump.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

#include "quillbox/logging.hpp"
#include "quillboxapp/start_up.hpp"

class StartUpTest : public QObject {
    Q_OBJECT

  private slots:
    void a_trust_anchor_override_is_warned_of_in_the_log_file() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString settings = folder.filePath(QStringLiteral("settings.json"));
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("{\"sb2_rkth\": \"") + QByteArray(64, 'a') + "\"}");
        file.close();
        ::setenv("QUILLBOX_SETTINGS", settings.toLocal8Bit().constData(), 1);
        ::setenv("TMPDIR", folder.path().toLocal8Bit().constData(), 1);

        QString log_path;
        {
            const auto logging = quillboxapp::start_up();
            log_path = logging->log_file();
        }
        QVERIFY(log_path.startsWith(folder.path()));
        QFile log(log_path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(
            text.contains(QStringLiteral("WARNING")) &&
                text.contains(QStringLiteral("Trust anchors overridden by the settings file ") +
                              settings + QStringLiteral(": sb2_rkth")),
            qPrintable(text));

        // PINs and passwords live in this process: a crash must not write its memory to a file.
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        rlimit core{};
        QCOMPARE(::getrlimit(RLIMIT_CORE, &core), 0);
        QCOMPARE(core.rlim_cur, rlim_t{0});
        QCOMPARE(core.rlim_max, rlim_t{0});
    }
};

QTEST_MAIN(StartUpTest)
#include "start_up_test.moc"
