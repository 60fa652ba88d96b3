// The eleven exported operations over the OPC UA client.
#include "platform/opc/cliente.h"
#include "platform/opc/log.h"
#include "platform/opc/opcclient.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#define OPC_EXPORT extern "C" __attribute__((visibility("default")))

namespace erp::opc {
namespace {

struct Item {
    int32_t grupo = 0;
    NodeId no;
    std::string nome;
    Tipo tipo = Tipo::Nulo;     // the node's data type, for writes
    uint32_t falhaEscrita = 0;  // the status of the server's refusal of the last write, 0 after a good one
};

struct Conexao {
    std::mutex m;  // one call at a time on a connection
    std::unique_ptr<Cliente> cliente;
    std::set<int32_t> grupos;
    std::map<int32_t, Item> itens;
    std::vector<std::string> nomes;  // last browse
    int32_t proximoGrupo = 1;
    int32_t proximoItem = 1;
    bool foraDoAr = false;  // the link was lost and no call has gone through since
};

std::mutex registroM;
std::map<int32_t, std::shared_ptr<Conexao>> registro;
int32_t proximaConexao = 1;

std::shared_ptr<Conexao> achar(int32_t h) {
    std::lock_guard g(registroM);
    auto i = registro.find(h);
    return i == registro.end() ? nullptr : i->second;
}

int32_t codigoDe(const ErroOpc& e) {
    if (e.ligacaoPerdida()) return OPC_ERRO_LIGACAO;
    switch (e.statusCode()) {
        case status::BadTypeMismatch:
        case status::BadOutOfRange:
            return OPC_ERRO_VALOR;
        case status::BadNodeIdInvalid:
            return OPC_ERRO_ARGUMENTO;
        case status::BadNotConnected:
        case status::BadTimeout:
        case status::BadConnectionClosed:
        case status::BadCommunicationError:
            return OPC_ERRO_LIGACAO;
        default:
            return OPC_ERRO_SERVIDOR;
    }
}

// Runs one operation on a connection, turning every failure into a code and a log line.
template <class F>
int32_t naConexao(const char* operacao, int32_t conexao, F f) {
    auto c = achar(conexao);
    if (!c) {
        qCWarning(lcOpc, "%s: unknown connection handle %d", operacao, conexao);
        return OPC_ERRO_HANDLE;
    }
    std::lock_guard g(c->m);
    if (!c->cliente) {
        qCWarning(lcOpc, "%s: connection %d is closed", operacao, conexao);
        return OPC_ERRO_HANDLE;
    }
    try {
        const int32_t r = f(*c);
        if (c->foraDoAr && c->cliente->ligado()) {
            c->foraDoAr = false;
            qCInfo(lcOpc, "link to %s back (%d reconnections so far)", c->cliente->endpointUrl().c_str(),
                   c->cliente->reconexoes());
        }
        return r;
    } catch (const ErroOpc& e) {
        // While the link is down every call fails (the station polls several times a
        // second): the outage is one line, and its end another.
        const int32_t codigo = codigoDe(e);
        if (codigo == OPC_ERRO_LIGACAO) {
            if (!c->foraDoAr)
                qCWarning(lcOpc, "%s on %s: link lost: %s (%s)", operacao, c->cliente->endpointUrl().c_str(), e.what(),
                          nomeStatus(e.statusCode()).c_str());
            c->foraDoAr = true;
        } else {
            qCWarning(lcOpc, "%s on %s: %s (%s)", operacao, c->cliente->endpointUrl().c_str(), e.what(),
                      nomeStatus(e.statusCode()).c_str());
        }
        return codigo;
    } catch (const std::exception& e) {
        qCWarning(lcOpc, "%s on %s: %s", operacao, c->cliente->endpointUrl().c_str(), e.what());
        return OPC_ERRO_SERVIDOR;
    }
}

Tipo tipoDoDataType(const DataValue& v) {
    // The DataType attribute holds a node id; the built-in types are i=1 to i=15 in
    // namespace 0 (Boolean .. ByteString).
    if (!v.temValor || v.valor.tipo != Tipo::NodeId || v.valor.matriz) return Tipo::Nulo;
    if (v.valor.u < 1 || v.valor.u > 15) return Tipo::Nulo;
    return static_cast<Tipo>(v.valor.u);
}

}  // namespace
}  // namespace erp::opc

using namespace erp::opc;

OPC_EXPORT int32_t ConnectOPC(const char* maquina, const char* servidor, int32_t buffer) {
    (void)maquina;
    (void)buffer;
    if (!servidor) {
        qCWarning(lcOpc, "ConnectOPC: no server name");
        return OPC_FALHA;
    }
    auto c = std::make_shared<Conexao>();
    try {
        c->cliente = std::make_unique<Cliente>(servidor);
        c->cliente->conectar();
    } catch (const std::exception& e) {
        qCWarning(lcOpc, "ConnectOPC %s: %s", servidor, e.what());
        return OPC_FALHA;
    }
    std::lock_guard g(registroM);
    int32_t h = proximaConexao++;
    registro[h] = std::move(c);
    return h;
}

OPC_EXPORT int32_t AddOPCGroup(int32_t conexao, const char* nome, int32_t* taxa, float* bandaMorta) {
    (void)nome;
    (void)taxa;
    (void)bandaMorta;
    return naConexao("AddOPCGroup", conexao, [](Conexao& c) {
        int32_t h = c.proximoGrupo++;
        c.grupos.insert(h);
        return h;
    });
}

OPC_EXPORT int32_t NumberOfOPCItems(int32_t conexao) {
    return naConexao("NumberOfOPCItems", conexao, [](Conexao& c) {
        // Breadth first from the Objects folder through objects and variables of the
        // server's own namespaces, a bounded number of levels and names.
        constexpr int Niveis = 8;
        constexpr size_t MaxNomes = 100000;
        std::vector<std::string> nomes;
        std::set<std::string> vistos;
        std::vector<NodeId> nivel{NodeId::numerico(85)};
        for (int n = 0; n < Niveis && !nivel.empty() && nomes.size() < MaxNomes; ++n) {
            std::vector<NodeId> proximo;
            for (size_t de = 0; de < nivel.size(); de += 100) {
                std::vector<NodeId> lote(nivel.begin() + static_cast<long>(de),
                                         nivel.begin() + static_cast<long>(std::min(nivel.size(), de + 100)));
                auto resultados = c.cliente->navegar(lote);
                for (const auto& r : resultados) {
                    if (!statusBom(r.status)) continue;
                    if (r.continua) qCWarning(lcOpc, "NumberOfOPCItems: the server cut a node's references short");
                    for (const auto& ref : r.referencias) {
                        if (ref.no.ns == 0) continue;
                        std::string t = textoNodeId(ref.no);
                        if (!vistos.insert(t).second) continue;
                        if (ref.classe == 2 && nomes.size() < MaxNomes) nomes.push_back(t);
                        proximo.push_back(ref.no);
                    }
                }
            }
            nivel = std::move(proximo);
        }
        c.nomes = std::move(nomes);
        return static_cast<int32_t>(c.nomes.size());
    });
}

OPC_EXPORT int32_t GetOPCItemName(int32_t conexao, int32_t indice, char* nome, int32_t tamanho) {
    return naConexao("GetOPCItemName", conexao, [&](Conexao& c) {
        if (!nome || tamanho <= 0 || indice < 0 || static_cast<size_t>(indice) >= c.nomes.size()) {
            qCWarning(lcOpc, "GetOPCItemName: index %d or buffer out of range", indice);
            return OPC_ERRO_ARGUMENTO;
        }
        const std::string& n = c.nomes[static_cast<size_t>(indice)];
        if (n.size() + 1 > static_cast<size_t>(tamanho)) {
            qCWarning(lcOpc, "GetOPCItemName: \"%s\" does not fit in %d bytes", n.c_str(), tamanho);
            return OPC_ERRO_ARGUMENTO;
        }
        std::memcpy(nome, n.c_str(), n.size() + 1);
        return OPC_OK;
    });
}

OPC_EXPORT int32_t AddOPCItem(int32_t conexao, int32_t grupo, const char* tag) {
    return naConexao("AddOPCItem", conexao, [&](Conexao& c) {
        if (!c.grupos.count(grupo)) {
            qCWarning(lcOpc, "AddOPCItem: unknown group handle %d", grupo);
            return OPC_ERRO_HANDLE;
        }
        if (!tag) return OPC_ERRO_ARGUMENTO;
        Item item;
        item.grupo = grupo;
        item.nome = tag;
        item.no = parseNodeId(tag);
        auto v = c.cliente->ler({{item.no, AtributoDataType}, {item.no, AtributoValue}});
        if (!statusBom(v[0].status))
            throw ErroOpc(v[0].status, "tag \"" + item.nome + "\": " + nomeStatus(v[0].status));
        item.tipo = tipoDoDataType(v[0]);
        if (item.tipo == Tipo::Nulo && v[1].temValor && !v[1].valor.matriz) item.tipo = v[1].valor.tipo;
        int32_t h = c.proximoItem++;
        c.itens[h] = std::move(item);
        return h;
    });
}

OPC_EXPORT int32_t ReadOPCItem(int32_t conexao, int32_t grupo, int32_t item, OpcValor* valor, int64_t* carimbo,
                               int32_t* qualidade) {
    // Whatever happens, the caller never sees an old value as a fresh one.
    if (valor) {
        valor->tipo = 0;
        valor->texto[0] = '\0';
    }
    if (carimbo) *carimbo = 0;
    if (qualidade) *qualidade = OPC_QUALIDADE_RUIM;
    if (!valor) return OPC_ERRO_ARGUMENTO;
    return naConexao("ReadOPCItem", conexao, [&](Conexao& c) {
        auto i = c.itens.find(item);
        if (i == c.itens.end() || i->second.grupo != grupo) {
            qCWarning(lcOpc, "ReadOPCItem: unknown item handle %d in group %d", item, grupo);
            return OPC_ERRO_HANDLE;
        }
        DataValue v = c.cliente->ler({{i->second.no, AtributoValue}}).at(0);
        std::string texto = v.temValor ? textoDeVariante(v.valor) : std::string();
        if (texto.size() + 1 > sizeof valor->texto)
            throw ErroOpc(status::BadOutOfRange, "value of \"" + i->second.nome + "\" longer than " +
                                                     std::to_string(sizeof valor->texto - 1) + " bytes");
        valor->tipo = v.temValor ? static_cast<int32_t>(v.valor.tipo) : 0;
        std::memcpy(valor->texto, texto.c_str(), texto.size() + 1);
        if (carimbo) *carimbo = v.sourceTimestamp ? v.sourceTimestamp : v.serverTimestamp;
        if (qualidade) {
            switch (qualidadeDe(v.status)) {
                case Qualidade::Boa:
                    *qualidade = OPC_QUALIDADE_BOA;
                    break;
                case Qualidade::Incerta:
                    *qualidade = OPC_QUALIDADE_INCERTA;
                    break;
                case Qualidade::Ruim:
                    *qualidade = OPC_QUALIDADE_RUIM;
                    break;
            }
        }
        return OPC_OK;
    });
}

OPC_EXPORT int32_t ConvertFileTimeToVBDate(const int64_t* carimbo, double* data) {
    if (!carimbo || !data) return OPC_ERRO_ARGUMENTO;
    // 109205 days lie between 1 January 1601 and 30 December 1899.
    constexpr double PorDia = 864000000000.0;
    *data = static_cast<double>(*carimbo) / PorDia - 109205.0;
    return OPC_OK;
}

OPC_EXPORT int32_t WriteOPCItem(int32_t conexao, int32_t grupo, int32_t item, const OpcValor* valor,
                                int32_t reservado) {
    (void)reservado;
    if (!valor) return OPC_ERRO_ARGUMENTO;
    if (!std::memchr(valor->texto, '\0', sizeof valor->texto)) {
        qCWarning(lcOpc, "WriteOPCItem: value text not terminated");
        return OPC_ERRO_ARGUMENTO;
    }
    return naConexao("WriteOPCItem", conexao, [&](Conexao& c) {
        auto i = c.itens.find(item);
        if (i == c.itens.end() || i->second.grupo != grupo) {
            qCWarning(lcOpc, "WriteOPCItem: unknown item handle %d in group %d", item, grupo);
            return OPC_ERRO_HANDLE;
        }
        Item& it = i->second;
        if (it.tipo == Tipo::Nulo) {
            // The type was not known when the item was added (an empty value of an
            // abstract type): take it from the current value.
            DataValue v = c.cliente->ler({{it.no, AtributoValue}}).at(0);
            if (v.temValor && !v.valor.matriz) it.tipo = v.valor.tipo;
            if (it.tipo == Tipo::Nulo)
                throw ErroOpc(status::BadTypeMismatch, "the data type of \"" + it.nome + "\" is unknown");
        }
        Variante v = varianteDeTexto(it.tipo, valor->texto);
        uint32_t r = c.cliente->escrever({{it.no, v}}).at(0);
        // The server (or the device behind it) refused this write while the link is up: not
        // an outage of the link, and one line for a refusal repeated write after write.
        if (!statusBom(r)) {
            if (r != it.falhaEscrita)
                qCWarning(lcOpc, "WriteOPCItem on %s: writing \"%s\" to \"%s\" refused (%s)",
                          c.cliente->endpointUrl().c_str(), valor->texto, it.nome.c_str(), nomeStatus(r).c_str());
            it.falhaEscrita = r;
            return r == status::BadTypeMismatch || r == status::BadOutOfRange ? OPC_ERRO_VALOR : OPC_ERRO_SERVIDOR;
        }
        if (it.falhaEscrita != 0) {
            qCInfo(lcOpc, "WriteOPCItem on %s: writes to \"%s\" go through again", c.cliente->endpointUrl().c_str(),
                   it.nome.c_str());
            it.falhaEscrita = 0;
        }
        return OPC_OK;
    });
}

OPC_EXPORT int32_t RemoveOPCItem(int32_t conexao, int32_t grupo, int32_t item) {
    return naConexao("RemoveOPCItem", conexao, [&](Conexao& c) {
        auto i = c.itens.find(item);
        if (i == c.itens.end() || i->second.grupo != grupo) return OPC_ERRO_HANDLE;
        c.itens.erase(i);
        return OPC_OK;
    });
}

OPC_EXPORT int32_t RemoveOPCGroup(int32_t conexao, int32_t grupo) {
    return naConexao("RemoveOPCGroup", conexao, [&](Conexao& c) {
        if (!c.grupos.erase(grupo)) return OPC_ERRO_HANDLE;
        std::erase_if(c.itens, [&](const auto& p) { return p.second.grupo == grupo; });
        return OPC_OK;
    });
}

OPC_EXPORT int32_t DisconnectOPC(int32_t conexao) {
    std::shared_ptr<Conexao> c;
    {
        std::lock_guard g(registroM);
        auto i = registro.find(conexao);
        if (i == registro.end()) return OPC_ERRO_HANDLE;
        c = std::move(i->second);
        registro.erase(i);
    }
    std::lock_guard g(c->m);
    c->cliente.reset();  // closes the session and the socket
    return OPC_OK;
}
