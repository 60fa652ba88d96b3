// node referencia.mjs WIDTH_MM HEIGHT_MM DPMM IN.zpl OUT.png [IN.zpl OUT.png ...]
// Renders each ZPL file (UTF-8) with zpl-renderer-js, the independent renderer the station's
// own is compared with; prints the milliseconds of each render.
import { ready } from "zpl-renderer-js";
import fs from "node:fs";

const [, , w, h, dpmm, ...pares] = process.argv;
const { api } = await ready;
for (let i = 0; i + 1 < pares.length; i += 2) {
  const zpl = fs.readFileSync(pares[i], "utf8");
  const t0 = process.hrtime.bigint();
  const png = await api.zplToBase64Async(zpl, Number(w), Number(h), Number(dpmm));
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  fs.writeFileSync(pares[i + 1], Buffer.from(png, "base64"));
  console.log(`${pares[i]} ${ms.toFixed(2)}`);
}
process.exit(0);
