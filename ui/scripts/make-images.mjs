// Draws the page icon and the logo picture (run once; the outputs are committed).
import { deflateSync } from "node:zlib";
import { writeFileSync } from "node:fs";

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size, shade) {
  const raw = Buffer.alloc(size * (size * 4 + 1));
  const ss = 4;
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < ss; sy++) for (let sx = 0; sx < ss; sx++) {
        const c = shade((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size);
        if (c) { r += c[0] * c[3]; g += c[1] * c[3]; b += c[2] * c[3]; a += c[3]; }
      }
      const o = y * (size * 4 + 1) + 1 + x * 4;
      if (a > 0) { raw[o] = Math.round(r / a); raw[o + 1] = Math.round(g / a); raw[o + 2] = Math.round(b / a); }
      raw[o + 3] = Math.round((a / (ss * ss)) * 255);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw, { level: 9 })), chunk("IEND", Buffer.alloc(0)),
  ]);
}
const hex = (h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16), 1];
const angle = (x, y) => { let t = Math.atan2(-(y - 0.5), x - 0.5) * 180 / Math.PI; return t < 0 ? t + 360 : t; };

// Icon: an amber ring with a cyan spark in its opening.
const icon = png(32, (x, y) => {
  const d = Math.hypot(x - 0.5, y - 0.5), t = angle(x, y);
  if (Math.hypot(x - 0.74, y - 0.26) < 0.12) return hex("#22c7e0");
  if (d > 0.24 && d < 0.4 && !(t > 20 && t < 80)) return hex("#f5a524");
  return null;
});
// Logo: a thick slate ring open at its upper right, a short arc on its right, a blue dot in the opening.
const logo = png(192, (x, y) => {
  const d = Math.hypot(x - 0.5, y - 0.5), t = angle(x, y);
  if (Math.hypot(x - 0.735, y - 0.265) < 0.07) return hex("#0063fb");
  if (d > 0.27 && d < 0.4 && !(t > 15 && t < 85) && !(t > 335 || t < 5) ) return hex("#2a2e35");
  if (d > 0.31 && d < 0.36 && (t > 338 || t < 2)) return hex("#2a2e35");
  return null;
});
writeFileSync(new URL("../public/icon.png", import.meta.url), icon);
const b64 = logo.toString("base64");
writeFileSync(new URL("../public/logo.svg", import.meta.url),
  `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 192 192" width="192" height="192"><title>Glimmerdash logo</title><image width="192" height="192" href="data:image/png;base64,${b64}"/></svg>\n`);
