// Which web addresses lie on the user's own machine or network. The desktop host decides on
// the addresses a name resolves to; a browser tab cannot resolve names, so it decides on the
// address written in the URL and on the names that are local by definition.

/** The start of the refusal of such an address, the same text on every platform. */
export const PRIVATE_REFUSED = 'Adresse réseau privée refusée : ';

// Every IPv4 block that is not ordinary public unicast: this network, private, shared
// (carrier-grade NAT), loopback, link-local, protocol assignments, documentation,
// benchmarking, the 6to4 relay, multicast, reserved and broadcast.
const V4_BLOCKS: readonly [number, number][] = [
  [0x00000000, 8], [0x0a000000, 8], [0x64400000, 10], [0x7f000000, 8], [0xa9fe0000, 16],
  [0xac100000, 12], [0xc0000000, 24], [0xc0000200, 24], [0xc0586300, 24], [0xc0a80000, 16],
  [0xc6120000, 15], [0xc6336400, 24], [0xcb007100, 24], [0xe0000000, 4], [0xf0000000, 4],
];

function v4Private(a: number): boolean {
  return V4_BLOCKS.some(([prefix, bits]) => a >>> (32 - bits) === prefix >>> (32 - bits));
}

function parseV4(text: string): number | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (!m) return null;
  const bytes = m.slice(1).map(Number);
  if (bytes.some((b) => b > 255)) return null;
  return ((bytes[0]! << 24) | (bytes[1]! << 16) | (bytes[2]! << 8) | bytes[3]!) >>> 0;
}

/** The 16 bytes of an IPv6 address, or null when the text is not one. */
function parseV6(text: string): number[] | null {
  let t = text.replace(/%.*$/, '');
  // A trailing dotted quad stands for the last two groups.
  const quad = /^(.*:)(\d+\.\d+\.\d+\.\d+)$/.exec(t);
  if (quad) {
    const v4 = parseV4(quad[2]!);
    if (v4 === null) return null;
    t = `${quad[1]}${(v4 >>> 16).toString(16)}:${(v4 & 0xffff).toString(16)}`;
  }
  const halves = t.split('::');
  if (halves.length > 2) return null;
  const groups = (s: string) => (s === '' ? [] : s.split(':'));
  const head = groups(halves[0]!);
  const tail = halves.length === 2 ? groups(halves[1]!) : [];
  const missing = 8 - head.length - tail.length;
  if (halves.length === 2 ? missing < 1 : missing !== 0) return null;
  const all = [...head, ...Array<string>(missing).fill('0'), ...tail];
  if (!all.every((g) => /^[0-9a-f]{1,4}$/i.test(g))) return null;
  return all.flatMap((g) => {
    const n = parseInt(g, 16);
    return [n >> 8, n & 0xff];
  });
}

const v4At = (b: readonly number[], at: number) => ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
const startsWith = (b: readonly number[], prefix: readonly number[]) => prefix.every((x, i) => b[i] === x);

function v6Private(b: readonly number[]): boolean {
  const zero = Array<number>(12).fill(0);
  const mapped = [...Array<number>(10).fill(0), 0xff, 0xff];
  const translated = [...Array<number>(8).fill(0), 0xff, 0xff, 0, 0];
  const nat64 = [0, 0x64, 0xff, 0x9b, ...Array<number>(8).fill(0)];
  // Forms that carry an IPv4 address in their last 32 bits reach that address.
  for (const prefix of [zero, mapped, translated, nat64]) {
    if (startsWith(b, prefix)) {
      const v4 = v4At(b, 12);
      if (prefix === zero && v4 <= 1) return true; // :: and ::1
      return v4Private(v4);
    }
  }
  if (b[0] === 0x20 && b[1] === 0x02) return v4Private(v4At(b, 2)); // 6to4
  // Only global unicast (2000::/3) is public, less protocol assignments and documentation.
  if ((b[0]! & 0xe0) !== 0x20) return true;
  if (b[0] === 0x20 && b[1] === 0x01 && b[2]! < 0x02) return true;
  if (startsWith(b, [0x20, 0x01, 0x0d, 0xb8])) return true;
  return b[0] === 0x3f && b[1] === 0xff && (b[2]! & 0xf0) === 0;
}

/**
 * Whether a URL's host (as `URL.hostname` gives it: IPv4 in dotted form, IPv6 in brackets)
 * is on the user's machine or network: a loopback, private, link-local or otherwise
 * non-public address, `localhost` and its subdomains, an mDNS (`.local`) or home network
 * (`.home.arpa`) name, or a single-label name, which only a local resolver answers.
 */
export function isPrivateHost(hostname: string): boolean {
  const host = hostname.toLowerCase().replace(/\.$/, '');
  if (host.startsWith('[') && host.endsWith(']')) {
    const bytes = parseV6(host.slice(1, -1));
    return bytes === null || v6Private(bytes);
  }
  const v4 = parseV4(host);
  if (v4 !== null) return v4Private(v4);
  if (!host.includes('.')) return true;
  return /(?:^|\.)(?:localhost|local|home\.arpa)$/.test(host);
}

/** The refusal for a URL on the user's machine or network, null for a public one. */
export function privateAddressError(url: string): Error | null {
  const { hostname } = new URL(url);
  return isPrivateHost(hostname) ? new Error(PRIVATE_REFUSED + hostname) : null;
}
