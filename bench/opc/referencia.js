#!/usr/bin/env node
// The reference reads for bench_opc: the simulator's own package as a client, the same
// reads as the station's (the identifier, then data tags 0 to 30, one read each).
// Usage: referencia.js ENDPOINT N  ->  prints a line "TEMPOS ms1 ms2 ..." of the N rounds.
"use strict";
const path = require("path");
const { OPCUAClient, AttributeIds, MessageSecurityMode, SecurityPolicy } = require(
  path.resolve(__dirname, "../../tools/plcsim/node_modules/node-opcua"));

(async () => {
  const [endpoint, n] = [process.argv[2], Number(process.argv[3] || 200)];
  const client = OPCUAClient.create({
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0 },
  });
  await client.connect(endpoint);
  const session = await client.createSession();
  const tags = ["ns=2;s=Esteira.Identificador"];
  for (let k = 0; k <= 30; k++) tags.push("ns=2;s=Esteira.Leitura[" + k + "]");
  const rodada = async () => {
    for (const nodeId of tags) {
      const v = await session.read({ nodeId, attributeId: AttributeIds.Value });
      if (!v.statusCode.isGood()) throw new Error("read " + nodeId + ": " + v.statusCode.toString());
    }
  };
  for (let k = 0; k < 100; k++) await rodada();  // warm-up
  const tempos = [];
  for (let k = 0; k < n; k++) {
    const t = process.hrtime.bigint();
    await rodada();
    tempos.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  console.log("TEMPOS " + tempos.join(" "));
  await session.close();
  await client.disconnect();
})().catch((e) => {
  console.error(e && e.message ? e.message : String(e));
  process.exit(1);
});
