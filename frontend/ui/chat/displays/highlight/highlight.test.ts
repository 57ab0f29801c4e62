import { describe, expect, it } from 'vitest';
import { grammarFor, snippetName } from './languages';
import { tokenize } from './tokenize';

describe('code languages', () => {
  it.each([
    ['ts', 'typescript', 'snippet.ts'],
    [' TSX ', 'tsx', 'snippet.tsx'],
    ['js', 'javascript', 'snippet.js'],
    ['sh', 'bash', 'snippet.sh'],
    ['Shell', 'bash', 'snippet.sh'],
    ['zsh', 'bash', 'snippet.sh'],
    ['console', 'bash', 'snippet.sh'],
    ['ps1', 'powershell', 'snippet.ps1'],
    ['ps', 'powershell', 'snippet.ps1'],
    ['py', 'python', 'snippet.py'],
    ['rs', 'rust', 'snippet.rs'],
    ['yml', 'yaml', 'snippet.yml'],
    ['md', 'markdown', 'snippet.md'],
    ['c++', 'cpp', 'snippet.txt'],
    ['cs', 'csharp', 'snippet.txt'],
    ['rb', 'ruby', 'snippet.txt'],
    ['Dockerfile', 'docker', 'snippet.txt'],
    ['svg', 'xml', 'snippet.txt'],
    ['golang', 'go', 'snippet.go'],
    ['sql', 'sql', 'snippet.sql'],
    ['json', 'json', 'snippet.json'],
    ['html', 'html', 'snippet.html'],
    ['css', 'css', 'snippet.css'],
    ['java', 'java', 'snippet.java'],
    ['lua', 'lua', 'snippet.txt'],
    ['brainfuck', null, 'snippet.txt'],
    ['', null, 'snippet.txt'],
    [undefined, null, 'snippet.txt'],
  ])('%s → %s, %s', (tag, grammar, name) => {
    expect(grammarFor(tag)).toBe(grammar);
    expect(snippetName(tag)).toBe(name);
  });
});

describe('tokenize', () => {
  it('colours code with the tolva theme, loading grammars as asked', async () => {
    const lines = await tokenize('// note\nconst n = 42;\n', 'typescript');
    expect(lines).toHaveLength(3);
    const colour = (text: string) => lines.flat().find((t) => t.text.trim() === text);
    expect(colour('// note')?.color?.toLowerCase()).toBe('#64646c');
    expect(colour('// note')?.style).toBe(1);
    expect(colour('const')?.color?.toLowerCase()).toBe('#c8a2e0');
    expect(colour('42')?.color?.toLowerCase()).toBe('#e8b37a');
    expect(lines.flat().map((t) => t.text).join('')).toBe('// noteconst n = 42;');
    const shell = await tokenize('echo "hi"', 'bash');
    expect(shell.flat().find((t) => t.text.includes('hi'))?.color?.toLowerCase()).toBe('#a8cc8c');
    const docker = await tokenize('FROM node:20', 'docker');
    expect(docker.flat().find((t) => t.text === 'FROM')?.color?.toLowerCase()).toBe('#c8a2e0');
  }, 60_000);
});
