// Scale simulator: writes weight frames of a configurable layout at a set rate, following
// a weight schedule per box (rising, settling, stable, removed).
#include "simio.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

struct Layout {
    int start = 2;  // character codes; 0 = none
    int end = 3;
    bool crlf = false;
    int length = 0;  // body length; 0 = just long enough for the fields
    int weightPos = 2;
    int width = 6;
    int decimals = 3;
    int stablePos = 1;  // 0 = no stability character
    char stableChar = 'E';
    char unstableChar = 'M';
    int seqPos = 0;  // 0 = no weighing-sequence indicator
    int seqWidth = 2;
};

struct Schedule {
    QList<double> weights{12.345};
    int riseMs = 1000, settleMs = 1000, stableMs = 2000, removedMs = 1000;
};

QByteArray field(double value, int decimals, int width) {
    const qint64 n = qRound64(std::fabs(value) * std::pow(10.0, decimals));
    QByteArray s = QByteArray::number(n).rightJustified(width, '0');
    if (s.size() > width) s = QByteArray(width, '9');
    return s;
}

QByteArray frame(const Layout& l, double weight, bool stable, int seq) {
    const QByteArray w = field(weight, l.decimals, l.width);
    int weightPos = l.weightPos;
    QByteArray seqText;
    if (l.seqPos > 0) {
        seqText = QByteArray::number(seq % int(std::pow(10, l.seqWidth))).rightJustified(l.seqWidth, '0') + ' ';
        weightPos = l.seqPos + int(seqText.size());
    }
    int len = std::max(weightPos + l.width - 1, l.stablePos);
    if (l.seqPos > 0) len = std::max(len, l.seqPos + int(seqText.size()) - 1);
    len = std::max(len, l.length);
    QByteArray body(len, ' ');
    body.replace(weightPos - 1, w.size(), w);
    if (l.seqPos > 0) body.replace(l.seqPos - 1, seqText.size(), seqText);
    if (l.stablePos > 0) body[l.stablePos - 1] = stable ? l.stableChar : l.unstableChar;
    QByteArray out;
    if (l.start) out += char(l.start);
    out += body;
    if (l.end) out += char(l.end);
    if (l.crlf) out += "\r\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("scalesim"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Scale simulator: weight frames on a serial device or a TCP socket."));
    p.addHelpOption();
    SimOutput::addOptions(p);
    auto opt = [&](const char* name, const char* help, const char* value, const char* def) {
        p.addOption({QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value),
                     QString::fromLatin1(def)});
    };
    opt("start", "Frame start character code, 0 = none.", "code", "2");
    opt("end", "Frame end character code, 0 = none.", "code", "3");
    p.addOption({QStringLiteral("crlf"), QStringLiteral("Append CR LF after each frame.")});
    opt("length", "Body length (spaces fill), 0 = as long as the fields need.", "n", "0");
    opt("weight-pos", "1-based position of the weight field in the body.", "n", "2");
    opt("width", "Width of the weight field (zero-padded digits).", "n", "6");
    opt("decimals", "Implied decimals of the weight field.", "n", "3");
    opt("stable-pos", "1-based position of the stability character, 0 = none.", "n", "1");
    opt("stable-char", "Character sent while the weight is stable.", "c", "E");
    opt("unstable-char", "Character sent while the weight moves.", "c", "M");
    opt("seq-pos",
        "1-based position of a weighing-sequence indicator (digits and a space; the weight field "
        "follows it), 0 = none.",
        "n", "0");
    opt("seq-width", "Digits of the weighing-sequence indicator.", "n", "2");
    opt("weights", "Box weights in kg, comma separated, used in turn.", "list", "12.345");
    opt("rise", "Milliseconds of rising weight per box.", "ms", "1000");
    opt("settle", "Milliseconds of settling (oscillating) weight.", "ms", "1000");
    opt("stable", "Milliseconds of stable weight.", "ms", "2000");
    opt("removed", "Milliseconds of zero weight after the box leaves.", "ms", "1000");
    opt("rate", "Frames per second.", "hz", "10");
    opt("frames", "Stop after this many frames (0 = never). Only --stdout then exits.", "n", "0");
    p.addOption({QStringLiteral("sync"),
                 QStringLiteral("The schedule follows the system clock: a box begins at every whole multiple of "
                                "the box's length (rise + settle + stable + removed), in step with a readersim "
                                "--sync whose interval is that length.")});
    p.process(app);

    Layout l;
    l.start = p.value(QStringLiteral("start")).toInt();
    l.end = p.value(QStringLiteral("end")).toInt();
    l.crlf = p.isSet(QStringLiteral("crlf"));
    l.length = p.value(QStringLiteral("length")).toInt();
    l.weightPos = std::max(1, p.value(QStringLiteral("weight-pos")).toInt());
    l.width = std::max(1, p.value(QStringLiteral("width")).toInt());
    l.decimals = std::max(0, p.value(QStringLiteral("decimals")).toInt());
    l.stablePos = std::max(0, p.value(QStringLiteral("stable-pos")).toInt());
    auto firstChar = [&](const char* name, char fallback) {
        const QByteArray v = p.value(QString::fromLatin1(name)).toLatin1();
        return v.isEmpty() ? fallback : v.at(0);
    };
    l.stableChar = firstChar("stable-char", 'E');
    l.unstableChar = firstChar("unstable-char", 'M');
    l.seqPos = std::max(0, p.value(QStringLiteral("seq-pos")).toInt());
    l.seqWidth = std::max(1, p.value(QStringLiteral("seq-width")).toInt());
    Schedule s;
    s.weights.clear();
    for (const QString& w : p.value(QStringLiteral("weights")).split(u',', Qt::SkipEmptyParts))
        s.weights << w.toDouble();
    if (s.weights.isEmpty()) s.weights << 0.0;
    s.riseMs = p.value(QStringLiteral("rise")).toInt();
    s.settleMs = p.value(QStringLiteral("settle")).toInt();
    s.stableMs = p.value(QStringLiteral("stable")).toInt();
    s.removedMs = p.value(QStringLiteral("removed")).toInt();
    const double rate = std::max(0.1, p.value(QStringLiteral("rate")).toDouble());
    const qint64 maxFrames = p.value(QStringLiteral("frames")).toLongLong();
    const bool sync = p.isSet(QStringLiteral("sync"));

    std::unique_ptr<SimOutput> out = SimOutput::fromOptions(p);
    if (!out) return 1;
    quitOnSignals();

    const int periodMs = std::max(1, int(1000.0 / rate));
    const int boxMs = std::max(1, s.riseMs + s.settleMs + s.stableMs + s.removedMs);
    qint64 sent = 0;
    qint64 clockMs = 0;  // schedule time advances by one period per frame (--sync: the system clock)
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        if (maxFrames > 0 && sent >= maxFrames) {
            timer.stop();
            if (out->isStdout()) app.quit();
            return;
        }
        if (!out->hasReceiver()) return;
        if (sync) clockMs = QDateTime::currentMSecsSinceEpoch();
        const qint64 box = clockMs / boxMs;
        const int t = int(clockMs % boxMs);
        const double target = s.weights.at(int(box % s.weights.size()));
        double w = 0;
        bool stable = true;
        if (t < s.riseMs) {
            w = target * (t + periodMs) / double(s.riseMs);
            w = std::min(w, target);
            stable = false;
        } else if (t < s.riseMs + s.settleMs) {
            const double step = std::pow(10.0, -l.decimals) * 5;
            w = target + ((sent % 2) ? step : -step);
            stable = false;
        } else if (t < s.riseMs + s.settleMs + s.stableMs) {
            w = target;
        } else {
            w = 0;
        }
        out->write(frame(l, w, stable, int(box + 1)));
        ++sent;
        clockMs += periodMs;
    });
    timer.start(periodMs);
    return app.exec();
}
