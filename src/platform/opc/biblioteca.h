#pragma once
// The OPC client library as the module uses it: loaded at run time from a folder (the
// host program's), its eleven operations resolved by name, every call made under one
// process-wide lock (the window's thread and the reading thread both call it). A missing
// library or operation leaves the object not loaded, with the reason in erro(); calls on
// it then fail with their error value, never crash.
#include "platform/opc/opcclient.h"

#include <QString>

namespace erp::opc {

class BibliotecaOpc {
public:
    // File name of the library in the host program's folder.
    static constexpr const char* NomeArquivo = "liberpopc.so";

    // Loads `pasta`/NomeArquivo. The library stays loaded for the life of the process.
    explicit BibliotecaOpc(const QString& pasta);

    bool carregada() const { return ok_; }
    // Why the library or one of its operations could not be loaded (empty when loaded).
    const QString& erro() const { return erro_; }
    const QString& caminho() const { return caminho_; }

    int32_t ConnectOPC(const QByteArray& maquina, const QByteArray& servidor, int32_t buffer) const;
    int32_t AddOPCGroup(int32_t conexao, const QByteArray& nome, int32_t* taxa, float* bandaMorta) const;
    int32_t NumberOfOPCItems(int32_t conexao) const;
    int32_t GetOPCItemName(int32_t conexao, int32_t indice, char* nome, int32_t tamanho) const;
    int32_t AddOPCItem(int32_t conexao, int32_t grupo, const QByteArray& tag) const;
    int32_t ReadOPCItem(int32_t conexao, int32_t grupo, int32_t item, OpcValor* valor, int64_t* carimbo,
                        int32_t* qualidade) const;
    int32_t ConvertFileTimeToVBDate(const int64_t* carimbo, double* data) const;
    int32_t WriteOPCItem(int32_t conexao, int32_t grupo, int32_t item, const OpcValor* valor, int32_t reservado) const;
    int32_t RemoveOPCItem(int32_t conexao, int32_t grupo, int32_t item) const;
    int32_t RemoveOPCGroup(int32_t conexao, int32_t grupo) const;
    int32_t DisconnectOPC(int32_t conexao) const;

    // A value record holding `texto` (UTF-8); false when it does not fit.
    static bool valor(const QString& texto, OpcValor& v);

private:
    bool ok_ = false;
    QString erro_;
    QString caminho_;
    decltype(&::ConnectOPC) connect_ = nullptr;
    decltype(&::AddOPCGroup) addGroup_ = nullptr;
    decltype(&::NumberOfOPCItems) numberOfItems_ = nullptr;
    decltype(&::GetOPCItemName) itemName_ = nullptr;
    decltype(&::AddOPCItem) addItem_ = nullptr;
    decltype(&::ReadOPCItem) read_ = nullptr;
    decltype(&::ConvertFileTimeToVBDate) convert_ = nullptr;
    decltype(&::WriteOPCItem) write_ = nullptr;
    decltype(&::RemoveOPCItem) removeItem_ = nullptr;
    decltype(&::RemoveOPCGroup) removeGroup_ = nullptr;
    decltype(&::DisconnectOPC) disconnect_ = nullptr;
};

}  // namespace erp::opc
