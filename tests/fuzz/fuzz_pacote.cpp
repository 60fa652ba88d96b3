// The packet splitter of reader and scale ports (DataPacket): a start and a stop text,
// then what the port delivers, in chunks.
// Checks, besides the sanitizers:
//  - every packet is received text: its start text, the packet and its stop text lie in
//    what arrived, in order, never going back;
//  - with a stop text, packets do not depend on how the bytes were cut into reads: the
//    same bytes fed at once give the same packets.
#include "devices/portaserial.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using erp::devices::DataPacket;

namespace {

void falha(const char* o_que) {
    std::fprintf(stderr, "invariant broken: %s\n", o_que);
    std::abort();
}

QString texto(FuzzedDataProvider& d, size_t maximo) {
    return QString::fromLatin1(QByteArray::fromStdString(d.ConsumeRandomLengthString(maximo)));
}

QStringList pacotes(const QString& inicio, const QString& fim, const QStringList& leituras) {
    DataPacket p;
    p.setStartString(inicio);
    p.setStopString(fim);
    QStringList saida;
    QObject::connect(&p, &DataPacket::packet, [&saida](const QString& t) { saida << t; });
    for (const QString& l : leituras) p.feed(l);
    return saida;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider d(data, size);
    const QString inicio = texto(d, 4);
    const QString fim = texto(d, 4);
    QStringList leituras;
    QString tudo;
    while (d.remaining_bytes() > 0) {
        leituras << texto(d, 128);
        tudo += leituras.last();
    }

    const QStringList recebidos = pacotes(inicio, fim, leituras);
    qsizetype depoisDe = 0;
    for (const QString& p : recebidos) {
        const QString quadro = inicio + p + fim;
        const qsizetype onde = tudo.indexOf(quadro, depoisDe);
        if (onde < 0) falha("a packet that was not received after the previous one");
        depoisDe = onde + quadro.size();
    }
    // Below the splitter's size limit (a packet without its stop text is dropped past it,
    // wherever the reads end) the cut into reads makes no difference.
    if (!fim.isEmpty() && tudo.size() < 64 * 1024 && pacotes(inicio, fim, {tudo}) != recebidos)
        falha("the packets depend on how the bytes were cut into reads");
    return 0;
}
