// The scripted model as the desktop app's only model: replies taken from a queue, the title
// request answered apart, and every routing task pointed at it.
import { chunk, startOpenAIServer, textReply, type OpenAIServer, type ScriptedReply } from '../peers/openai-server';
import type { AppSession } from './webdriver';

/** A model server answering title requests with `title` and other requests from `steps`. */
export function startScriptedModel(steps: ScriptedReply[], title = 'Titre'): Promise<OpenAIServer> {
  return startOpenAIServer({
    handler: (r) => {
      const messages = (r.body?.messages ?? []) as { role: string; content: string }[];
      if (messages[0]?.content.startsWith('Write a 2-6 word title')) return textReply(title);
      return steps.shift() ?? textReply('Fin.');
    },
  });
}

/** Points every routing task at the scripted server, as a custom provider without key. */
export async function useScriptedModel(session: AppSession, baseUrl: string): Promise<void> {
  await session.run(
    `async (baseUrl) => {
      const s = window.skerrow.settings.getState();
      const id = s.addCustomProvider({ name: 'Scripted', baseUrl, defaultLimits: {}, quirks: { noAuth: true },
        models: [{ id: 'test-model', label: 'Modèle de test', context: 32768, caps: { tools: true, vision: false, reasoning: false } }] });
      for (const task of ['code', 'reasoning', 'fast', 'vision', 'long']) s.setPolicy(task, [{ providerId: id, modelId: 'test-model' }]);
      await window.skerrow.chat.getState().hydrate();
    }`,
    baseUrl,
  );
}

/** A reply that calls one tool. */
export function toolCall(name: string, args: object): ScriptedReply {
  return {
    events: [
      chunk({ role: 'assistant', content: null }),
      chunk({ tool_calls: [{ index: 0, id: `call_${name}`, type: 'function', function: { name, arguments: JSON.stringify(args) } }] }),
      chunk({}, 'tool_calls'),
    ],
  };
}
