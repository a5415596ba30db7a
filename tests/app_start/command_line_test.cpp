// The application answers --version and --help on the terminal instead of opening its window;
// every other command line is left to Qt.
#include <QtTest>

#include <sstream>
#include <vector>

#include "quillboxapp/app_info.hpp"
#include "quillboxapp/command_line.hpp"

class CommandLineTest : public QObject {
    Q_OBJECT

  private slots:
    // Each row gives the arguments after the program name, the status expected from the answer,
    // and how the printed text must begin.
    void answers_version_and_help_only_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");  // -1: no answer, the window opens
        QTest::addColumn<QString>("starts");
        QTest::newRow("nothing") << QStringList{} << -1 << "";
        // Qt's own options alone get no answer, so Qt can handle them.
        QTest::newRow("qt's own") << QStringList{"-platform", "offscreen"} << -1 << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "quillbox-app ";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: quillbox-app";
        // A short -h after Qt's options is still answered.
        QTest::newRow("short help after qt's")
            << QStringList{"-style", "fusion", "-h"} << 0 << "Usage: quillbox-app";
    }
    void answers_version_and_help_only() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, starts);
        // The program name comes first as argv[0]; storage owns the UTF-8 bytes for as long as
        // argv points into them.
        std::vector<QByteArray> storage{"quillbox-app"};
        for (const QString& argument : arguments)
            storage.push_back(argument.toUtf8());
        std::vector<const char*> argv;
        for (const QByteArray& argument : storage)
            argv.push_back(argument.constData());
        // Whatever would be printed on the terminal is captured here.
        std::ostringstream out;
        const auto answer =
            quillboxapp::answer_command_line(static_cast<int>(argv.size()), argv.data(), out);
        // A missing answer counts as -1, the row's sign that the window opens.
        QCOMPARE(answer.value_or(-1), status);
        QVERIFY(QString::fromStdString(out.str()).startsWith(starts));
        // For --version the whole output is checked: name, version and a line break.
        if (arguments == QStringList{"--version"})
            QCOMPARE(QString::fromStdString(out.str()),
                     QStringLiteral("quillbox-app %1\n").arg(quillboxapp::application_version()));
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
