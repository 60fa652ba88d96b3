// The virtual printer's label splitter (ZebraSim::separaEtiquetas): what a connection
// sends, in chunks.
// Checks, besides the sanitizers:
//  - every label runs from a "^XA" to the first "^XZ" after it (either letter case) and was
//    received as it is, in order, never going back;
//  - the labels and the host status queries counted do not depend on how the bytes were cut
//    into reads: the same bytes at once give the same.
#include "zebrasim.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void falha(const char* o_que) {
    std::fprintf(stderr, "invariant broken: %s\n", o_que);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider d(data, size);
    QByteArray buffer, tudo;
    QList<QByteArray> etiquetas;
    int pedidos = 0;
    while (d.remaining_bytes() > 0) {
        const QByteArray pedaco = QByteArray::fromStdString(d.ConsumeRandomLengthString(128));
        tudo += pedaco;
        buffer += pedaco;
        int status = 0;
        etiquetas += ZebraSim::separaEtiquetas(buffer, &status);
        pedidos += status;
    }
    qsizetype depoisDe = 0;
    for (const QByteArray& e : etiquetas) {
        const QByteArray m = e.toUpper();
        if (!m.startsWith("^XA") || !m.endsWith("^XZ") || m.indexOf("^XZ", 3) != m.size() - 3)
            falha("a label that does not run from ^XA to its ^XZ");
        const qsizetype onde = tudo.indexOf(e, depoisDe);
        if (onde < 0) falha("a label that was not received after the previous one");
        depoisDe = onde + e.size();
    }
    QByteArray deUmaVez = tudo;
    int pedidosDeUmaVez = 0;
    if (ZebraSim::separaEtiquetas(deUmaVez, &pedidosDeUmaVez) != etiquetas || pedidosDeUmaVez != pedidos ||
        deUmaVez != buffer)
        falha("the labels depend on how the bytes were cut into reads");
    return 0;
}
