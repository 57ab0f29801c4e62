import { describe, expect, it } from 'vitest';
import { fillBlankValues, formatEnv, hasSecretNames, newMcpServer, parseArgs, parseEnv, secretValuesOf, withSecretValues, withoutSecretValues } from './mcpConfig';

describe('server form parsing', () => {
  it.each([
    ['', []],
    ['  -y   @scope/server  ', ['-y', '@scope/server']],
    ['-y pkg "C:\\Mes Documents\\proj" --flag', ['-y', 'pkg', 'C:\\Mes Documents\\proj', '--flag']],
    ['--name="two words" x', ['--name="two words', 'x']],
    ['"" a', ['', 'a']],
    ['a\tb\nc', ['a', 'b', 'c']],
  ])('args of %j', (text, args) => {
    expect(parseArgs(text)).toEqual(args);
  });

  it('reads environment lines with "=" and trims both sides', () => {
    expect(parseEnv('TOKEN = abc=def \n\nno equals here\n =orphan\nEMPTY=\r\nPATH=/usr/bin')).toEqual({
      TOKEN: 'abc=def',
      EMPTY: '',
      PATH: '/usr/bin',
    });
  });

  it('writes the environment back as KEY=value lines', () => {
    const env = { A: '1', B: 'x=y' };
    expect(formatEnv(env)).toBe('A=1\nB=x=y');
    expect(parseEnv(formatEnv(env))).toEqual(env);
    expect(formatEnv(undefined)).toBe('');
  });

  it('starts a new server on stdio only where stdio is offered', () => {
    const a = newMcpServer(true);
    expect(a).toMatchObject({ name: '', transport: 'stdio', enabled: true });
    expect(a.id.startsWith('mcp_')).toBe(true);
    expect(newMcpServer(false).transport).toBe('http');
  });
});

describe('secret values', () => {
  const config = { id: 'mcp_1', name: 'x', transport: 'http' as const, url: 'https://h/mcp', headers: { Authorization: 'Bearer t' }, env: { A: 'v' }, enabled: true };

  it('strips values, keeps names, and puts them back', () => {
    const bare = withoutSecretValues(config);
    expect(bare.headers).toEqual({ Authorization: '' });
    expect(bare.env).toEqual({ A: '' });
    expect(config.headers.Authorization).toBe('Bearer t');
    const secret = JSON.stringify(secretValuesOf(config));
    expect(withSecretValues(bare, secret)).toEqual(config);
  });

  it('fills only blank values from the stored secret', () => {
    const secret = JSON.stringify(secretValuesOf(config));
    const edited = { ...withoutSecretValues(config), env: { A: 'typed', B: '' } };
    expect(fillBlankValues(edited, secret)).toEqual({ ...config, env: { A: 'typed', B: '' } });
    expect(fillBlankValues(withoutSecretValues(config), null)).toEqual(withoutSecretValues(config));
    expect(hasSecretNames(withoutSecretValues(config))).toBe(true);
    expect(hasSecretNames({ ...config, env: {}, headers: undefined })).toBe(false);
  });

  it('ignores an unreadable secret and values whose name is no longer listed', () => {
    const bare = withoutSecretValues({ ...config, env: undefined });
    expect(withSecretValues(bare, 'not json')).toEqual(bare);
    expect(withSecretValues(bare, JSON.stringify({ env: { A: 'v' }, headers: { Authorization: 'Bearer t', Extra: 'z' } }))).toEqual({
      ...bare,
      headers: { Authorization: 'Bearer t' },
    });
    expect(secretValuesOf({ ...config, env: {}, headers: undefined })).toBeNull();
  });
});
