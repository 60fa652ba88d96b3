#include "platform/opc/biblioteca.h"

#include "platform/opc/log.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <cstring>
#include <mutex>

namespace erp::opc {

namespace {

// One lock for every call into the library, whichever thread makes it.
std::mutex& trava() {
    static std::mutex m;
    return m;
}

template <class F, class... A>
int32_t chamar(F f, int32_t seFalta, A... a) {
    if (!f) return seFalta;
    std::lock_guard g(trava());
    return f(a...);
}

}  // namespace

BibliotecaOpc::BibliotecaOpc(const QString& pasta) {
    caminho_ = QDir(pasta).filePath(QString::fromLatin1(NomeArquivo));
    if (!QFileInfo(caminho_).isFile()) {
        erro_ = QStringLiteral("Biblioteca OPC não encontrada: %1").arg(caminho_);
        qCWarning(lcOpc).noquote() << erro_;
        return;
    }
    // Never unloaded: threads of the library's own callers may still be on their way out.
    QLibrary lib(caminho_);
    lib.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!lib.load()) {
        erro_ = QStringLiteral("Biblioteca OPC não carregada: %1").arg(lib.errorString());
        qCWarning(lcOpc).noquote() << erro_;
        return;
    }
    QStringList faltam;
    auto resolver = [&](auto& destino, const char* nome) {
        destino = reinterpret_cast<std::remove_reference_t<decltype(destino)>>(lib.resolve(nome));
        if (!destino) faltam << QString::fromLatin1(nome);
    };
    resolver(connect_, "ConnectOPC");
    resolver(addGroup_, "AddOPCGroup");
    resolver(numberOfItems_, "NumberOfOPCItems");
    resolver(itemName_, "GetOPCItemName");
    resolver(addItem_, "AddOPCItem");
    resolver(read_, "ReadOPCItem");
    resolver(convert_, "ConvertFileTimeToVBDate");
    resolver(write_, "WriteOPCItem");
    resolver(removeItem_, "RemoveOPCItem");
    resolver(removeGroup_, "RemoveOPCGroup");
    resolver(disconnect_, "DisconnectOPC");
    if (!faltam.isEmpty()) {
        erro_ = QStringLiteral("Biblioteca OPC %1 sem as operações: %2").arg(caminho_, faltam.join(", "));
        qCWarning(lcOpc).noquote() << erro_;
        // All or nothing: a library missing one operation is not used at all.
        connect_ = nullptr;
        addGroup_ = nullptr;
        numberOfItems_ = nullptr;
        itemName_ = nullptr;
        addItem_ = nullptr;
        read_ = nullptr;
        convert_ = nullptr;
        write_ = nullptr;
        removeItem_ = nullptr;
        removeGroup_ = nullptr;
        disconnect_ = nullptr;
        return;
    }
    ok_ = true;
}

bool BibliotecaOpc::valor(const QString& texto, OpcValor& v) {
    QByteArray b = texto.toUtf8();
    v.tipo = 0;
    v.texto[0] = '\0';
    if (static_cast<size_t>(b.size()) + 1 > sizeof v.texto) return false;
    std::memcpy(v.texto, b.constData(), static_cast<size_t>(b.size()) + 1);
    v.tipo = 12;  // String: the library converts it to the tag's type
    return true;
}

int32_t BibliotecaOpc::ConnectOPC(const QByteArray& maquina, const QByteArray& servidor, int32_t buffer) const {
    return chamar(connect_, OPC_FALHA, maquina.constData(), servidor.constData(), buffer);
}
int32_t BibliotecaOpc::AddOPCGroup(int32_t conexao, const QByteArray& nome, int32_t* taxa, float* bandaMorta) const {
    return chamar(addGroup_, OPC_ERRO_HANDLE, conexao, nome.constData(), taxa, bandaMorta);
}
int32_t BibliotecaOpc::NumberOfOPCItems(int32_t conexao) const {
    return chamar(numberOfItems_, OPC_ERRO_HANDLE, conexao);
}
int32_t BibliotecaOpc::GetOPCItemName(int32_t conexao, int32_t indice, char* nome, int32_t tamanho) const {
    return chamar(itemName_, OPC_ERRO_HANDLE, conexao, indice, nome, tamanho);
}
int32_t BibliotecaOpc::AddOPCItem(int32_t conexao, int32_t grupo, const QByteArray& tag) const {
    return chamar(addItem_, OPC_ERRO_HANDLE, conexao, grupo, tag.constData());
}
int32_t BibliotecaOpc::ReadOPCItem(int32_t conexao, int32_t grupo, int32_t item, OpcValor* valor, int64_t* carimbo,
                                   int32_t* qualidade) const {
    if (!read_) {
        if (valor) {
            valor->tipo = 0;
            valor->texto[0] = '\0';
        }
        if (qualidade) *qualidade = OPC_QUALIDADE_RUIM;
        return OPC_ERRO_HANDLE;
    }
    return chamar(read_, OPC_ERRO_HANDLE, conexao, grupo, item, valor, carimbo, qualidade);
}
int32_t BibliotecaOpc::ConvertFileTimeToVBDate(const int64_t* carimbo, double* data) const {
    return chamar(convert_, OPC_ERRO_HANDLE, carimbo, data);
}
int32_t BibliotecaOpc::WriteOPCItem(int32_t conexao, int32_t grupo, int32_t item, const OpcValor* valor,
                                    int32_t reservado) const {
    return chamar(write_, OPC_ERRO_HANDLE, conexao, grupo, item, valor, reservado);
}
int32_t BibliotecaOpc::RemoveOPCItem(int32_t conexao, int32_t grupo, int32_t item) const {
    return chamar(removeItem_, OPC_ERRO_HANDLE, conexao, grupo, item);
}
int32_t BibliotecaOpc::RemoveOPCGroup(int32_t conexao, int32_t grupo) const {
    return chamar(removeGroup_, OPC_ERRO_HANDLE, conexao, grupo);
}
int32_t BibliotecaOpc::DisconnectOPC(int32_t conexao) const {
    return chamar(disconnect_, OPC_ERRO_HANDLE, conexao);
}

}  // namespace erp::opc
