import { describe, expect, it } from 'vitest';
import { capabilitiesOf } from './ollamaApi';

describe('capabilitiesOf', () => {
  it.each([
    ['a listed answer as it stands', { capabilities: ['completion', 'tools', 'thinking'] }, ['completion', 'tools', 'thinking']],
    ['an embedding model lists no completion', { capabilities: ['embedding'] }, ['embedding']],
    ['an old template with tools and thinking', { template: '{{ if .Tools }}x{{ end }}{{ if .Think }}y{{ end }}' }, ['completion', 'tools', 'thinking']],
    ['a field that only begins like .Tools', { template: '{{ .ToolsHint }} {{ .Thinking }}' }, ['completion']],
    ['an empty projector is no vision', { template: '', projector_info: {} }, ['completion']],
    ['a projector with content', { projector_info: { 'clip.has_vision_encoder': true } }, ['completion', 'vision']],
    ['nothing at all', {}, ['completion']],
  ])('%s', (_, body, expected) => {
    expect(capabilitiesOf(body as Record<string, unknown>).sort()).toEqual([...expected].sort());
  });
});
