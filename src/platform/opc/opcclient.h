/*
 * The station's OPC client library (liberpopc.so): eleven operations with C linkage,
 * loaded at run time from the host program's folder. Underneath is an OPC UA client over
 * opc.tcp (SecurityPolicy None, anonymous user).
 *
 * Names and handles
 *   - server name: the endpoint URL "opc.tcp://host:port" (port 4840 when omitted);
 *   - tag name: an OPC UA node id, "ns=2;s=Esteira.Leitura[0]", "ns=2;i=17", "i=2258";
 *   - connection, group and item handles are positive; every handle stays valid until it
 *     is removed, also across a lost and re-established connection.
 *
 * Results
 *   Operations returning a status give OPC_OK (0) or one of the negative OPC_ERRO_*
 *   codes. ConnectOPC returns -1 when the server cannot be reached; AddOPCGroup and
 *   AddOPCItem return a handle or a negative OPC_ERRO_* code. The reason of every failure
 *   is written to the "erp.opc" logging category.
 *
 * Values
 *   A value travels as an OpcValor: `texto` holds it as zero-terminated UTF-8 text,
 *   `tipo` the OPC UA built-in type id (0 = empty value). Integers are written in
 *   decimal, Boolean as "1" or "0", reals with "." as decimal point. A write converts the
 *   text to the tag's own data type (read from the server when the item is added): a text
 *   that is not a value of that type, or a number outside its range, fails with
 *   OPC_ERRO_VALOR and nothing is written; the value never wraps.
 *
 * Quality (ReadOPCItem): OPC_QUALIDADE_BOA, OPC_QUALIDADE_INCERTA or OPC_QUALIDADE_RUIM,
 * from the severity of the value's status code. A failed read gives OPC_QUALIDADE_RUIM
 * and an empty value.
 *
 * Time stamps are file times: 100-nanosecond intervals since 1 January 1601, UTC.
 *
 * Every operation may be called from any thread; calls on one connection are serialised.
 * Each request is bounded by a time-out (5 s; the whole opening of a connection, from the
 * TCP connect to the session's activation, 3 s). After a dropped connection, calls fail
 * with OPC_ERRO_LIGACAO until the back-off (0.5 s, doubling up to 10 s) has passed; the
 * next call then reconnects and activates the same session on the new secure channel (a
 * new session only when the server says the old one is gone). An outage is one line in
 * the log and its end another.
 */
#ifndef ERP_OPCCLIENT_H
#define ERP_OPCCLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OPC_OK 0
#define OPC_FALHA (-1)          /* connection not possible */
#define OPC_ERRO_ARGUMENTO (-2) /* null pointer, buffer too small, index out of range */
#define OPC_ERRO_HANDLE (-3)    /* unknown connection, group or item handle */
#define OPC_ERRO_LIGACAO (-4)   /* the link is down, timed out or was refused */
#define OPC_ERRO_SERVIDOR (-5)  /* the server refused the request (unknown node, ...) */
#define OPC_ERRO_VALOR (-6)     /* value not of the tag's type, out of its range, or unsupported */

#define OPC_QUALIDADE_BOA 192
#define OPC_QUALIDADE_INCERTA 64
#define OPC_QUALIDADE_RUIM 0

#define OPC_TEXTO_MAX 256

typedef struct OpcValor {
    int32_t tipo;
    char texto[OPC_TEXTO_MAX];
} OpcValor;

/* Connects to the server; `maquina` is not used (the host is in the URL), `buffer` is
 * accepted for compatibility. Returns a connection handle, or -1. */
int32_t ConnectOPC(const char* maquina, const char* servidor, int32_t buffer);

/* Creates a group; `taxa` and `bandaMorta` may be null and are not used (reads are
 * always fresh values). Returns a group handle or a negative code. */
int32_t AddOPCGroup(int32_t conexao, const char* nome, int32_t* taxa, float* bandaMorta);

/* Browses the server's variables outside namespace 0, from the Objects folder down, and
 * returns their number (or a negative code). The names stay available to
 * GetOPCItemName until the next call. */
int32_t NumberOfOPCItems(int32_t conexao);

/* The node id text of item `indice` (from 0) of the last browse, zero-terminated. A name
 * that does not fit in `tamanho` bytes is OPC_ERRO_ARGUMENTO, never cut. */
int32_t GetOPCItemName(int32_t conexao, int32_t indice, char* nome, int32_t tamanho);

/* Registers a tag in the group: the node must exist on the server. Returns an item
 * handle or a negative code. */
int32_t AddOPCItem(int32_t conexao, int32_t grupo, const char* tag);

/* Reads the tag's current value. `carimbo` and `qualidade` may be null. */
int32_t ReadOPCItem(int32_t conexao, int32_t grupo, int32_t item, OpcValor* valor, int64_t* carimbo,
                    int32_t* qualidade);

/* Converts a file time to a date-time value as days since 30 December 1899 (the
 * fraction is the time of day), in UTC. */
int32_t ConvertFileTimeToVBDate(const int64_t* carimbo, double* data);

/* Writes the value, converted to the tag's own data type. `reservado` is not used. */
int32_t WriteOPCItem(int32_t conexao, int32_t grupo, int32_t item, const OpcValor* valor, int32_t reservado);

int32_t RemoveOPCItem(int32_t conexao, int32_t grupo, int32_t item);

/* Removes the group and every item still in it. */
int32_t RemoveOPCGroup(int32_t conexao, int32_t grupo);

/* Closes the session and the connection; the handle and its groups and items end. */
int32_t DisconnectOPC(int32_t conexao);

#ifdef __cplusplus
}
#endif

#endif
