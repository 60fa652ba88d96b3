// Barcode reader simulator: writes pre-label texts between a start and a stop text.
#include "simio.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("readersim"));
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Barcode reader simulator: pre-label texts on a serial device or a "
                       "TCP socket."));
    p.addHelpOption();
    SimOutput::addOptions(p);
    auto opt = [&](const char* name, const char* help, const char* value, const char* def) {
        p.addOption({QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value),
                     QString::fromLatin1(def)});
    };
    opt("start", "Text sent before each label (escapes \\xHH \\r \\n \\t \\\\).", "text", "\\x02");
    opt("stop", "Text sent after each label.", "text", "\\r\\n");
    opt("labels", "Labels to send, comma separated (instead of generated ones).", "list", "");
    opt("file", "File with one label per line (instead of generated ones).", "path", "");
    opt("product", "Generated labels: product code (9 digits).", "n", "1");
    opt("first", "Generated labels: first pre-label number (10 digits).", "n", "1000031");
    opt("count", "Generated labels: how many.", "n", "10");
    opt("temperature", "Generated labels: temperature mark.", "c", "R");
    opt("line-type", "Generated labels: line type mark.", "c", "P");
    opt("pieces", "Generated labels: number of pieces (2 digits).", "n", "1");
    opt("interval", "Milliseconds between labels.", "ms", "2000");
    p.addOption({QStringLiteral("sync"),
                 QStringLiteral("Labels at whole multiples of the interval on the system clock (plus --phase), "
                                "in step with a scalesim --sync whose box lasts the interval.")});
    opt("phase", "With --sync: milliseconds after each multiple of the interval.", "ms", "0");
    p.addOption({QStringLiteral("repeat"), QStringLiteral("Start over after the last label.")});
    p.process(app);

    QList<QByteArray> labels;
    if (!p.value(QStringLiteral("labels")).isEmpty()) {
        for (const QString& l : p.value(QStringLiteral("labels")).split(u',', Qt::SkipEmptyParts))
            labels << l.toLatin1();
    } else if (!p.value(QStringLiteral("file")).isEmpty()) {
        QFile f(p.value(QStringLiteral("file")));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
            return 1;
        }
        for (const QByteArray& l : f.readAll().split('\n'))
            if (!l.trimmed().isEmpty()) labels << l.trimmed();
    } else {
        const qint64 first = p.value(QStringLiteral("first")).toLongLong();
        const int count = p.value(QStringLiteral("count")).toInt();
        // Pre-label layout: product (9), pre-label number (10), temperature mark, line type
        // mark, one unused, pieces (2), one unused.
        for (int i = 0; i < count; ++i) {
            QByteArray l = p.value(QStringLiteral("product")).toLatin1().rightJustified(9, '0').right(9);
            l += QByteArray::number(first + i).rightJustified(10, '0').right(10);
            l += p.value(QStringLiteral("temperature")).toLatin1().leftJustified(1, ' ', true);
            l += p.value(QStringLiteral("line-type")).toLatin1().leftJustified(1, ' ', true);
            l += '0';
            l += p.value(QStringLiteral("pieces")).toLatin1().rightJustified(2, '0').right(2);
            l += '0';
            labels << l;
        }
    }
    const QByteArray start = unescapeText(p.value(QStringLiteral("start")));
    const QByteArray stop = unescapeText(p.value(QStringLiteral("stop")));
    const bool repeat = p.isSet(QStringLiteral("repeat"));

    std::unique_ptr<SimOutput> out = SimOutput::fromOptions(p);
    if (!out) return 1;
    quitOnSignals();

    int next = 0;
    QTimer timer;
    auto tick = [&] {
        if (labels.isEmpty() || (!repeat && next >= labels.size())) {
            timer.stop();
            if (out->isStdout()) app.quit();
            return;
        }
        if (!out->hasReceiver()) return;
        out->write(start + labels.at(next % labels.size()) + stop);
        ++next;
    };
    const int interval = std::max(1, p.value(QStringLiteral("interval")).toInt());
    if (p.isSet(QStringLiteral("sync"))) {
        // The next label at the next multiple of the interval (plus the phase) of the
        // system clock: no drift against another simulator that follows the same clock.
        const qint64 phase = p.value(QStringLiteral("phase")).toLongLong();
        auto untilNext = [interval, phase] {
            const qint64 into = ((QDateTime::currentMSecsSinceEpoch() - phase) % interval + interval) % interval;
            return int(interval - into);
        };
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &app, [&] {
            tick();
            if (labels.isEmpty() || (!repeat && next >= labels.size())) return;
            // A wake-up a moment early would fire twice for one instant.
            const int wait = untilNext();
            timer.start(wait < interval / 2 ? wait + interval : wait);
        });
        timer.start(untilNext());
        return app.exec();
    }
    QObject::connect(&timer, &QTimer::timeout, &app, tick);
    timer.start(interval);
    QTimer::singleShot(0, &app, tick);
    return app.exec();
}
