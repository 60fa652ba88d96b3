#!/usr/bin/env node
// PLC simulator: an OPC UA server on loopback playing the conveyor PLC of an Asuan line.
//
// Tags (namespace 2, string node ids):
//   <ident>                 Int16, raised to 1 when a box is loaded
//   <read>[0] .. <read>[31] Int16, one character code of the reading string per tag
//   <write>                 Int16, written by the station: 1 = ready, 0 = box taken
//   Teste.<Type>            one tag per basic data type, for the client's tests
// The conveyor's tags hold Int16 values but announce BaseDataType, so that they can serve
// a value of another type on command ("tipo"); the test tags announce their own type.
//
// Options: --ciclo MS plays a PLC that scans: its program runs every MS milliseconds and
// sees the write tag only as it was at the start of a scan (a write that is undone between
// two scans is never seen); --reacao MS delays what a scan decided (lowering the
// identifier, loading the next box) by MS milliseconds; --sessoes N lets the server hold
// at most N sessions (BadTooManySessions beyond); --baixa-com-pronto plays a PLC that,
// once it saw the 0 of a box taken, lowers its identifier only when it sees the station
// ready (1) again. Without --ciclo the PLC reacts at once to every write.
//
// Commands, one per line on standard input (answers and events on standard output):
//   caixa <reading string>   queue a box; it is loaded when the identifier is 0 and the
//                            station is ready (write tag 1)
//   set <tag> <value>        set a tag (value converted to the tag's own type)
//   vazio <tag>              the tag serves an empty value
//   status <tag> <code>      the tag serves a status code (name like BadSensorFailure, or a number)
//   tipo <tag> <type> <val>  the tag serves a value of another data type (String, Double, ...)
//   normal <tag>             the tag serves its own value with a good status again
//   falhaescrita <tag> <code> writes to the tag fail with that status code, nothing written
//                            ("Good" lets them through again)
//   queda                    drop every client connection
//   recusa 1|0               drop every connection and refuse new ones (1) / accept again (0)
//   sessoes                  print "sessoes <number of sessions the server holds>"
//   encerra                  close every session on the server side (as a restarted server
//                            or an expired session would), connections stay up
//   get <tag>                print "valor <tag> <value>"
//   sair                     stop the server and exit
// Events: "pronto <port>" once listening; "escrita <tag> <value>" for every write;
// "carregada <reading string>" when a box is loaded; "baixada" when the identifier is
// lowered for a box taken; "ok" / "erro <text>" per command.
"use strict";

const net = require("net");
const os = require("os");
const path = require("path");
const fs = require("fs");
const readline = require("readline");
const {
  OPCUAServer,
  OPCUACertificateManager,
  Variant,
  DataType,
  DataValue,
  VariantArrayType,
  StatusCodes,
  StatusCode,
  MessageSecurityMode,
  SecurityPolicy,
} = require("node-opcua");

function argumentos(argv) {
  const a = {
    porta: 4840, ident: "Esteira.Identificador", read: "Esteira.Leitura", write: "Esteira.Escrita", tags: 31,
    ciclo: 0, reacao: 0, sessoes: 100, baixaComPronto: false,
  };
  const numero = (nome, v, minimo) => {
    const n = Number(v);
    if (!Number.isInteger(n) || n < minimo) {
      console.error(nome + " takes a whole number from " + minimo);
      process.exit(2);
    }
    return n;
  };
  for (let i = 2; i < argv.length; i++) {
    const v = argv[i + 1];
    switch (argv[i]) {
      case "--porta": a.porta = Number(v); i++; break;
      case "--ident": a.ident = v; i++; break;
      case "--read": a.read = v; i++; break;
      case "--write": a.write = v; i++; break;
      case "--ciclo": a.ciclo = numero("--ciclo", v, 0); i++; break;
      case "--reacao": a.reacao = numero("--reacao", v, 0); i++; break;
      case "--sessoes": a.sessoes = numero("--sessoes", v, 1); i++; break;
      case "--baixa-com-pronto": a.baixaComPronto = true; break;
      case "--help":
        console.log("plcsim [--porta N (0 = a free port)] [--ident NAME] [--read BASE] [--write NAME] " +
                    "[--ciclo MS] [--reacao MS] [--sessoes N] [--baixa-com-pronto]");
        process.exit(0);
      default:
        console.error("unknown argument: " + argv[i]);
        process.exit(2);
    }
  }
  return a;
}

function portaLivre() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

const escalar = (dataType, value) => new Variant({ dataType, arrayType: VariantArrayType.Scalar, value });
const say = (line) => process.stdout.write(line + "\n");

// Converts a command's text to a value of the given type, refusing what does not fit.
function converter(tipo, texto) {
  const inteiros = {
    [DataType.SByte]: [-128n, 127n], [DataType.Byte]: [0n, 255n],
    [DataType.Int16]: [-32768n, 32767n], [DataType.UInt16]: [0n, 65535n],
    [DataType.Int32]: [-2147483648n, 2147483647n], [DataType.UInt32]: [0n, 4294967295n],
    [DataType.Int64]: [-(2n ** 63n), 2n ** 63n - 1n], [DataType.UInt64]: [0n, 2n ** 64n - 1n],
  };
  if (inteiros[tipo]) {
    if (!/^[-+]?\d+$/.test(texto)) throw new Error("not an integer: " + texto);
    const n = BigInt(texto);
    const [lo, hi] = inteiros[tipo];
    if (n < lo || n > hi) throw new Error("out of range: " + texto);
    if (tipo === DataType.Int64 || tipo === DataType.UInt64) {
      const hiWord = Number(BigInt.asUintN(64, n) >> 32n);
      const loWord = Number(BigInt.asUintN(64, n) & 0xffffffffn);
      return [hiWord, loWord];
    }
    return Number(n);
  }
  switch (tipo) {
    case DataType.Boolean: return texto === "1" || texto.toLowerCase() === "true";
    case DataType.Float:
    case DataType.Double: {
      const n = Number(texto);
      if (texto.trim() === "" || Number.isNaN(n)) throw new Error("not a number: " + texto);
      return n;
    }
    case DataType.String: return texto;
    default: throw new Error("unsupported type");
  }
}

function textoDe(variant) {
  if (!variant || variant.dataType === DataType.Null || variant.value === null || variant.value === undefined) return "";
  if (variant.dataType === DataType.Int64 || variant.dataType === DataType.UInt64) {
    const [h, l] = variant.value;
    const u = (BigInt(h >>> 0) << 32n) | BigInt(l >>> 0);
    return (variant.dataType === DataType.Int64 ? BigInt.asIntN(64, u) : u).toString();
  }
  if (variant.dataType === DataType.Boolean) return variant.value ? "1" : "0";
  return String(variant.value);
}

async function main() {
  const a = argumentos(process.argv);
  const porta = a.porta === 0 ? await portaLivre() : a.porta;

  // Certificates and the server's PKI go to a private temporary folder, never to the tree.
  const pasta = fs.mkdtempSync(path.join(os.tmpdir(), "plcsim-"));
  const serverCertificateManager = new OPCUACertificateManager({ rootFolder: path.join(pasta, "pki"), automaticallyAcceptUnknownCertificate: true });

  const server = new OPCUAServer({
    port: porta,
    hostname: "127.0.0.1",
    alternateHostname: ["127.0.0.1"],
    resourcePath: "",
    allowAnonymous: true,
    securityModes: [MessageSecurityMode.None],
    securityPolicies: [SecurityPolicy.None],
    serverCertificateManager,
    buildInfo: { productName: "plcsim", buildNumber: "1", softwareVersion: "1.0" },
    maxConnectionsPerEndpoint: 50,
    serverCapabilities: { maxSessions: a.sessoes },
  });
  await server.initialize();

  // The tags live in namespace 2, as on the plant's PLC gateways (1 is the server's own).
  const ns = server.engine.addressSpace.registerNamespace("urn:producaoautomatizada:plcsim");
  const pai = ns.addFolder(server.engine.addressSpace.rootFolder.objects, { browseName: "Esteira" });

  // Every tag keeps its own value and what it serves: its value, an empty value, a status
  // or a value of another type.
  const tags = new Map();
  // `declarado`: the DataType the server announces. The conveyor's tags announce
  // BaseDataType (any value), as many PLC gateways do, so that they can serve a value of
  // another type on command; the test tags announce their own type.
  function criarTag(nome, tipo, inicial, declarado = DataType[tipo]) {
    const t = { nome, tipo, declarado, variant: escalar(tipo, inicial), modo: "normal", status: StatusCodes.Good, outro: null, falhaEscrita: StatusCodes.Good };
    tags.set(nome, t);
    ns.addVariable({
      componentOf: pai,
      browseName: nome,
      nodeId: "s=" + nome,
      dataType: declarado,
      minimumSamplingInterval: 100,
      value: {
        timestamped_get: () => {
          const agora = new Date();
          if (t.modo === "vazio") return new DataValue({ value: new Variant({ dataType: DataType.Null }), statusCode: StatusCodes.Good, sourceTimestamp: agora, serverTimestamp: agora });
          if (t.modo === "status") return new DataValue({ value: t.variant, statusCode: t.status, sourceTimestamp: agora, serverTimestamp: agora });
          if (t.modo === "tipo") return new DataValue({ value: t.outro, statusCode: StatusCodes.Good, sourceTimestamp: agora, serverTimestamp: agora });
          return new DataValue({ value: t.variant, statusCode: StatusCodes.Good, sourceTimestamp: agora, serverTimestamp: agora });
        },
        timestamped_set: async (dataValue) => {
          const v = dataValue.value;
          if (t.falhaEscrita !== StatusCodes.Good) return t.falhaEscrita;
          if (!v || v.dataType !== tipo) return StatusCodes.BadTypeMismatch;
          t.variant = escalar(tipo, v.value);
          say("escrita ns=" + ns.index + ";s=" + nome + " " + textoDe(t.variant));
          aoEscrever(nome);
          return StatusCodes.Good;
        },
      },
    });
  }

  criarTag(a.ident, DataType.Int16, 0, "BaseDataType");
  for (let k = 0; k <= a.tags; k++) criarTag(a.read + "[" + k + "]", DataType.Int16, 0, "BaseDataType");
  criarTag(a.write, DataType.Int16, 0, "BaseDataType");
  const testes = {
    Boolean: false, SByte: 0, Byte: 0, Int16: 0, UInt16: 0, Int32: 0, UInt32: 0,
    Int64: [0, 0], UInt64: [0, 0], Float: 0, Double: 0, String: "",
  };
  for (const [nome, v] of Object.entries(testes)) criarTag("Teste." + nome, DataType[nome], v);

  const definir = (nome, texto) => {
    const t = tags.get(nome);
    if (!t) throw new Error("unknown tag: " + nome);
    t.variant = escalar(t.tipo, converter(t.tipo, texto));
  };
  const valor = (nome) => textoDe(tags.get(nome).variant);

  // The box handshake: a queued box is loaded when the identifier is down and the station
  // is ready; the station taking it (write tag 0) lowers the identifier. A scanning PLC
  // decides from the write tag as its scan sampled it, and acts `reacao` ms later.
  const fila = [];
  function carregar() {
    const caixa = fila.shift();
    for (let k = 0; k <= a.tags; k++) definir(a.read + "[" + k + "]", k < caixa.length ? String(caixa.charCodeAt(k)) : "0");
    definir(a.ident, "1");
    say("carregada " + caixa);
  }
  function baixar() {
    definir(a.ident, "0");
    say("baixada");
  }
  // What the PLC's program does for a given write tag value, or null.
  let zeroVisto = false;
  function decisao(escrita) {
    if (a.baixaComPronto && valor(a.ident) === "1") {
      if (escrita === "0") zeroVisto = true;
      if (escrita !== "1" || !zeroVisto) return null;
      return () => {
        zeroVisto = false;
        baixar();
      };
    }
    if (escrita === "0" && valor(a.ident) === "1") return baixar;
    if (escrita === "1" && valor(a.ident) === "0" && fila.length > 0) return carregar;
    return null;
  }
  function carregarSePronto() {
    if (a.ciclo > 0) return;
    const f = decisao(valor(a.write));
    if (f === carregar) f();
  }
  function aoEscrever(nome) {
    if (nome !== a.write || a.ciclo > 0) return;
    const f = decisao(valor(a.write));
    if (f) f();
  }
  if (a.ciclo > 0) {
    let reagindo = false;
    setInterval(() => {
      if (reagindo) return;
      const f = decisao(valor(a.write));
      if (!f) return;
      if (a.reacao === 0) return f();
      reagindo = true;
      setTimeout(() => {
        reagindo = false;
        f();
      }, a.reacao);
    }, a.ciclo);
  }

  const sockets = new Set();
  let recusando = false;
  await server.start();
  for (const ep of server.endpoints) {
    const s = ep._server;
    if (s) s.on("connection", (c) => {
      if (recusando) return c.destroy();
      sockets.add(c);
      c.on("close", () => sockets.delete(c));
    });
  }
  say("pronto " + porta);

  let terminando = false;
  async function sair(codigo) {
    if (terminando) return;
    terminando = true;
    try { await server.shutdown(0); } catch (e) { console.error("shutdown: " + e.message); }
    fs.rmSync(pasta, { recursive: true, force: true });
    process.exit(codigo);
  }
  process.on("SIGTERM", () => sair(0));
  process.on("SIGINT", () => sair(0));

  const rl = readline.createInterface({ input: process.stdin });
  rl.on("close", () => sair(0));
  rl.on("line", (linha) => {
    const m = linha.match(/^(\S+)\s*(.*)$/);
    if (!m) return;
    const [, cmd, resto] = m;
    try {
      const [tag, ...mais] = resto.split(" ");
      const t = tags.get(tag);
      switch (cmd) {
        case "caixa": fila.push(resto); carregarSePronto(); break;
        case "set": definir(tag, mais.join(" ")); if (t) t.modo = "normal"; break;
        case "vazio": if (!t) throw new Error("unknown tag: " + tag); t.modo = "vazio"; break;
        case "status": {
          if (!t) throw new Error("unknown tag: " + tag);
          const c = /^\d+$/.test(mais[0]) ? StatusCode.makeStatusCode(Number(mais[0])) : StatusCodes[mais[0]];
          if (!c) throw new Error("unknown status: " + mais[0]);
          t.modo = "status"; t.status = c; break;
        }
        case "tipo": {
          if (!t) throw new Error("unknown tag: " + tag);
          if (t.declarado !== "BaseDataType") throw new Error("the tag announces its type: " + tag);
          const tipo = DataType[mais[0]];
          if (tipo === undefined) throw new Error("unknown type: " + mais[0]);
          t.outro = escalar(tipo, converter(tipo, mais.slice(1).join(" ")));
          t.modo = "tipo"; break;
        }
        case "normal": if (!t) throw new Error("unknown tag: " + tag); t.modo = "normal"; break;
        case "falhaescrita": {
          if (!t) throw new Error("unknown tag: " + tag);
          const c = /^\d+$/.test(mais[0]) ? StatusCode.makeStatusCode(Number(mais[0])) : StatusCodes[mais[0]];
          if (!c) throw new Error("unknown status: " + mais[0]);
          t.falhaEscrita = c; break;
        }
        case "queda": for (const c of sockets) c.destroy(); break;
        case "recusa":
          recusando = tag === "1";
          if (recusando) for (const c of sockets) c.destroy();
          break;
        case "sessoes": say("sessoes " + server.currentSessionCount); break;
        case "encerra":
          for (const sessao of Object.values(server.engine._sessions)) server.engine.closeSession(sessao.authenticationToken, true, "Terminated");
          break;
        case "get": if (!t) throw new Error("unknown tag: " + tag); say("valor " + tag + " " + valor(tag)); break;
        case "sair": sair(0); return;
        default: throw new Error("unknown command: " + cmd);
      }
      say("ok");
    } catch (e) {
      say("erro " + e.message);
    }
  });
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
