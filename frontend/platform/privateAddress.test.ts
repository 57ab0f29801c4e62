import { describe, expect, it } from 'vitest';
import { isPrivateHost } from './privateAddress';

describe('addresses on the user’s machine or network', () => {
  // Hosts as URL.hostname gives them, so the URL parser's own normalisation is part of the case.
  const hostOf = (url: string) => new URL(url).hostname;

  it.each([
    ['http://127.0.0.1:8080/', true],
    ['http://127.9.9.9/', true],
    ['http://0x7f.1/', true],
    ['http://2130706433/', true],
    ['http://0.0.0.0/', true],
    ['http://10.1.2.3/', true],
    ['http://172.16.0.1/', true],
    ['http://172.31.255.255/', true],
    ['http://192.168.1.1/admin', true],
    ['http://169.254.169.254/latest/meta-data', true],
    ['http://100.64.0.1/', true],
    ['http://224.0.0.1/', true],
    ['http://255.255.255.255/', true],
    ['http://[::1]:9/', true],
    ['http://[::]/', true],
    ['http://[::ffff:127.0.0.1]/', true],
    ['http://[::ffff:10.0.0.1]/', true],
    ['http://[64:ff9b::c0a8:101]/', true],
    ['http://[2002:c0a8:101::1]/', true],
    ['http://[fe80::1]/', true],
    ['http://[fd12:3456::1]/', true],
    ['http://[2001:db8::1]/', true],
    ['http://localhost:3000/', true],
    ['http://LocalHost./', true],
    ['http://app.localhost/', true],
    ['http://printer.local/', true],
    ['http://nas.home.arpa/', true],
    ['http://router/', true],
    ['https://example.org/', false],
    ['https://localhost.example.org/', false],
    ['http://8.8.8.8/', false],
    ['http://172.32.0.1/', false],
    ['http://100.128.0.1/', false],
    ['http://[2606:4700::1111]/', false],
    ['http://[::ffff:8.8.8.8]/', false],
    ['http://[2002:0808:0808::1]/', false],
  ])('%s → %s', (url, expected) => {
    expect(isPrivateHost(hostOf(url))).toBe(expected);
  });
});
