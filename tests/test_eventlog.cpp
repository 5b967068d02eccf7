// The event log: one well-formed line per event in the file and on standard error, the
// size cap, a folder or disk that cannot take the log, secrets in what comes from
// outside, and text that would break a line or is not valid UTF-8.
#include "core/base/eventLog.h"

#include "stderrcapture.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <stdexcept>

namespace {

Q_LOGGING_CATEGORY(lcOther, "skylark.other")

QList<QByteArray> linesOf(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool validUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

void setTimeZone(const char* zone)
{
    if (zone)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();
}

const QRegularExpression
    kLine(QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) (INFO|WARN|ERROR) (.*)$)"));

} // namespace

class TestEventLog : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void eachEventIsOneLineInTheFileAndOnStandardError();
    void theOffsetFollowsTheTimeZone();
    void otherMessagesLandWithTheirCategory();
    void atTheCapTheFileBecomesTheOldOne();
    void aLogThatCannotBeWrittenCostsNothing();
    void secretsGoFromWhatComesFromOutside();
    void brokenTextStaysOneValidLine();
};

void TestEventLog::cleanup()
{
    eventlog::close();
    eventlog::clearSecrets();
    setTimeZone(nullptr);
}

void TestEventLog::eachEventIsOneLineInTheFileAndOnStandardError()
{
    QTemporaryDir dir;
    StderrCapture err;
    QVERIFY(eventlog::open(dir.path()));
    QCOMPARE(eventlog::path(), dir.filePath("skylark.log"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    eventlog::info("start: version=1.0 folder=" + eventlog::quote(R"(/opt/my "cam"\)"));
    eventlog::warning(QStringLiteral("upload: file=10.jpg result=失敗"));
    eventlog::error("fault: handler=Timer4");
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    eventlog::close();
    eventlog::info("after close: not in the file");

    const QByteArray file = readFile(dir.filePath("skylark.log"));
    const QList<QByteArray> lines = linesOf(file);
    QCOMPARE(lines.size(), 3);
    const char* levels[] = {"INFO", "WARN", "ERROR"};
    const QString texts[] = {R"(start: version=1.0 folder="/opt/my \"cam\"\\")",
                             QStringLiteral("upload: file=10.jpg result=失敗"), "fault: handler=Timer4"};
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch m = kLine.match(QString::fromUtf8(lines[i]));
        QVERIFY2(m.hasMatch(), lines[i].constData());
        const QDateTime stamp = QDateTime::fromString(m.captured(1), Qt::ISODate);
        QVERIFY(stamp.isValid());
        QVERIFY(stamp >= before && stamp <= after);
        QCOMPARE(m.captured(2), QString::fromLatin1(levels[i]));
        QCOMPARE(m.captured(3), texts[i]);
    }
    // The same lines, in the same order, on standard error.
    QCOMPARE(linesOf(err.text()), lines);

    // Opening again appends.
    QVERIFY(eventlog::open(dir.path()));
    eventlog::info("again");
    eventlog::close();
    QCOMPARE(linesOf(readFile(dir.filePath("skylark.log"))).size(), 4);
}

void TestEventLog::theOffsetFollowsTheTimeZone()
{
    QTemporaryDir dir;
    StderrCapture err;
    QVERIFY(eventlog::open(dir.path()));
    const std::pair<const char*, const char*> zones[] = {
        {"Asia/Tokyo", "+09:00"}, {"America/St_Johns", "-0"}, {"UTC", "+00:00"}};
    for (const auto& [zone, offset] : zones) {
        setTimeZone(zone);
        eventlog::info(QString::fromLatin1(zone));
    }
    const QList<QByteArray> lines = linesOf(readFile(dir.filePath("skylark.log")));
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].contains("+09:00 INFO Asia/Tokyo"), lines[0].constData());
    // Newfoundland is three and a half hours behind (two and a half in summer).
    QVERIFY2(QRegularExpression(R"(-0[23]:30 INFO America/St_Johns$)").match(QString::fromUtf8(lines[1])).hasMatch(),
             lines[1].constData());
    QVERIFY2(lines[2].contains("+00:00 INFO UTC"), lines[2].constData());
    // The local time written is the real time in that zone.
    const QDateTime stamp = QDateTime::fromString(QString::fromLatin1(lines[0].left(25)), Qt::ISODate);
    QVERIFY(qAbs(stamp.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch()) < 5);
}

void TestEventLog::otherMessagesLandWithTheirCategory()
{
    QTemporaryDir dir;
    StderrCapture err;
    QVERIFY(eventlog::open(dir.path()));
    qCWarning(lcOther) << "a warning from elsewhere";
    qWarning("plain warning");
    const QList<QByteArray> lines = linesOf(readFile(dir.filePath("skylark.log")));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].endsWith(" WARN skylark.other: a warning from elsewhere"), lines[0].constData());
    QVERIFY2(lines[1].endsWith(" WARN plain warning"), lines[1].constData());
}

void TestEventLog::atTheCapTheFileBecomesTheOldOne()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("skylark.log");
    const QString old = dir.filePath("skylark.log.1");
    StderrCapture err;
    QVERIFY(eventlog::open(dir.path()));
    // Lines of exactly 1 KiB: a 25-character time, " INFO ", the text, the line end.
    auto event = [](int generation, int n) {
        const QString head = QStringLiteral("g%1 n%2 ").arg(generation).arg(n, 4, 10, QLatin1Char('0'));
        eventlog::info(head + QString(1024 - 32 - head.size(), QLatin1Char('x')));
    };
    constexpr int kPerFile = int(eventlog::kMaxBytes / 1024);
    for (int n = 0; n < kPerFile; ++n)
        event(1, n);
    QCOMPARE(QFileInfo(log).size(), eventlog::kMaxBytes);
    QVERIFY(!QFile::exists(old));

    // One byte over the cap would be too many: the full file moves aside whole.
    event(1, kPerFile);
    QCOMPARE(QFileInfo(old).size(), eventlog::kMaxBytes);
    QCOMPARE(QFileInfo(log).size(), 1024);
    QVERIFY(readFile(old).contains(" INFO g1 n0000 "));
    QVERIFY(readFile(log).contains(" INFO g1 n1024 "));

    // The next rotation replaces the old file: never more than two.
    for (int n = 0; n < kPerFile; ++n)
        event(2, n);
    QVERIFY(linesOf(readFile(old)).first().mid(25).startsWith(" INFO g1 n1024 "));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    QVERIFY(QFileInfo(log).size() <= eventlog::kMaxBytes);
    eventlog::close();

    // A file already over the cap when the log opens moves aside at the first line.
    QFile big(log);
    QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
    big.write(QByteArray(eventlog::kMaxBytes + 10, 'y').append('\n'));
    big.close();
    QVERIFY(eventlog::open(dir.path()));
    eventlog::info("fresh");
    QCOMPARE(QFileInfo(old).size(), eventlog::kMaxBytes + 11);
    QCOMPARE(linesOf(readFile(log)).size(), 1);

    // One huge event is cut, so no single line can outgrow the file.
    eventlog::info(QString(3 * 1024 * 1024, QLatin1Char('z')));
    const QList<QByteArray> lines = linesOf(readFile(log));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[1].size() < 5000);
    QVERIFY(lines[1].endsWith("...(cut)"));
}

void TestEventLog::aLogThatCannotBeWrittenCostsNothing()
{
    // A folder that is not there, a log that is a folder (root may write anywhere, but
    // cannot open a folder as a file), and a full disk (the file opens, every write
    // fails). Each costs nothing, every line still reaches standard error, and standard
    // error is told once why the file has none, again only after the file worked.
    if (!QFile::exists("/dev/full"))
        QSKIP("no /dev/full here");
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("taken/skylark.log"));
    QVERIFY(QDir(dir.path()).mkpath("full") && QDir(dir.path()).mkpath("fine"));
    QVERIFY(QFile::link("/dev/full", dir.filePath("full/skylark.log")));
    const QRegularExpression told(QStringLiteral(R"( WARN log: cannot write .*skylark\.log: \S.*; events go to )"
                                                 R"(standard error only)"));
    for (const char* name : {"missing", "taken", "full"}) {
        StderrCapture err;
        eventlog::open(dir.filePath(QString::fromLatin1(name)));
        QElapsedTimer watch;
        watch.start();
        for (int n = 0; n < 5000; ++n)
            eventlog::warning(QStringLiteral("event %1").arg(n));
        QVERIFY2(watch.elapsed() < 3000, qPrintable(QString::number(watch.elapsed())));
        // A file that works in between, so the next failure is told again.
        eventlog::open(dir.filePath("fine"));
        eventlog::info(QStringLiteral("fine"));
        eventlog::close();
        QVERIFY(!QFile::exists(dir.filePath("missing")));
        // Each event in order, the failure told once with its reason, and whatever the
        // file itself had to say about it (a device that cannot seek).
        int events = 0, tellings = 0;
        for (const QByteArray& line : linesOf(err.text())) {
            QVERIFY2(kLine.match(QString::fromUtf8(line)).hasMatch(), line.constData());
            events += line.endsWith(QStringLiteral(" WARN event %1").arg(events).toUtf8()) ? 1 : 0;
            tellings += told.match(QString::fromUtf8(line)).hasMatch() ? 1 : 0;
        }
        QCOMPARE(events, 5000);
        QCOMPARE(tellings, 1);
    }
}

void TestEventLog::secretsGoFromWhatComesFromOutside()
{
    QTemporaryDir dir;
    StderrCapture err;
    QVERIFY(eventlog::open(dir.path()));
    eventlog::addSecret(QString()); // ignored: would otherwise match everywhere
    const QString secret = QStringLiteral("p@ss wörd");
    eventlog::addSecret(secret);
    eventlog::addSecret(QStringLiteral("wörd")); // inside the first: the longer one still goes whole
    eventlog::warning(QStringLiteral("error: reply=") +
                      eventlog::quoteOutside(QStringLiteral("530 p@ss wörd url=ftp://me:p%40ss%20w%C3%B6rd@host/")));
    eventlog::fault("Timer4_Timer", std::runtime_error("no p@ss wörd!"));
    qCWarning(lcOther) << QStringLiteral("quoted by another category: p@ss wörd");
    qCWarning(lcOther).noquote() << "multi\nline p@ss\nwörd"; // not the long one: a line break sits inside it
    const QByteArray file = readFile(dir.filePath("skylark.log"));
    const QByteArray errText = err.text();
    for (const QByteArray& text : {file, errText}) {
        QVERIFY(!text.contains(secret.toUtf8()));
        QVERIFY(!text.contains("p%40ss%20w%C3%B6rd"));
    }
    const QList<QByteArray> lines = linesOf(file);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].endsWith("WARN error: reply=\"530 *** url=ftp://me:***@host/\""), lines[0].constData());
    QVERIFY2(lines[1].endsWith("ERROR fault: handler=Timer4_Timer ended on a run-time fault: no ***!"),
             lines[1].constData());
    QVERIFY2(lines[2].endsWith("skylark.other: \"quoted by another category: ***\""), lines[2].constData());
    QVERIFY2(lines[3].endsWith(R"(skylark.other: multi\nline p@ss\n***)"), lines[3].constData());

    // A secret holding a quote and a backslash goes from a reply before the escapes could
    // hide it, and from another category's message that Qt quoted.
    StderrCapture quiet;
    eventlog::addSecret(QStringLiteral("q\"u\\o"));
    eventlog::info(QStringLiteral("reply=") + eventlog::quoteOutside(QStringLiteral("530 for \"q\"u\\o\"")));
    qCWarning(lcOther) << QStringLiteral("q\"u\\o");
    const QList<QByteArray> quoted = linesOf(readFile(dir.filePath("skylark.log"))).mid(4);
    QCOMPARE(quoted.size(), 2);
    QVERIFY2(quoted[0].endsWith("INFO reply=\"530 for \\\"***\\\"\""), quoted[0].constData());
    QVERIFY2(quoted[1].endsWith(R"(skylark.other: "***")"), quoted[1].constData());

    // A secret where a long message is cut leaves nothing of itself behind.
    qCWarning(lcOther).noquote() << QString(4000 - 4 - 15, QLatin1Char('y')) + secret;
    QVERIFY(!linesOf(readFile(dir.filePath("skylark.log"))).last().contains("p@ss"));
}

void TestEventLog::brokenTextStaysOneValidLine()
{
    QTemporaryDir dir;
    StderrCapture err;
    QVERIFY(eventlog::open(dir.path()));
    // A reply decoded from bytes that are not UTF-8, a lone surrogate, and control
    // characters that would split or rewrite a line.
    const QString fromBadBytes = QString::fromUtf8("reply=\xff\xfe\x81 550 \xe3\x81");
    const QString lone = QStringLiteral("surrogate=") + QChar(0xd800) + QStringLiteral("end");
    const QString controls = QStringLiteral("a\r\nFAKE 2026-01-01T00:00:00+00:00 INFO forged") + QChar(0) +
                             QStringLiteral("b\x1b[31m\tc") + QChar(0x2028) + QStringLiteral("d");
    eventlog::warning(fromBadBytes);
    eventlog::warning(lone);
    eventlog::warning(controls);
    const QByteArray file = readFile(dir.filePath("skylark.log"));
    QVERIFY(validUtf8(file));
    const QList<QByteArray> lines = linesOf(file);
    QCOMPARE(lines.size(), 3);
    for (const QByteArray& line : lines)
        QVERIFY2(kLine.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    QVERIFY2(lines[1].endsWith("end"), lines[1].constData());
    QVERIFY2(lines[2].endsWith(R"(a\r\nFAKE 2026-01-01T00:00:00+00:00 INFO forged\x00b\x1b[31m c\u2028d)"),
             lines[2].constData());
    QVERIFY(validUtf8(err.text()));
}

QTEST_GUILESS_MAIN(TestEventLog)
#include "test_eventlog.moc"
