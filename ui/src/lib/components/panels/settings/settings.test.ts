import { describe, expect, it } from 'vitest';
import type { ModelInfo, SlashCommand } from '$lib/generated/commands';
import { commandCounts, isSecretKey, MASK, modelPrices, settingsRows, sourceTag, visibleSections } from './settings';

describe('stored settings', () => {
  it('turns [key, value] pairs into rows in their order', () => {
    expect(
      settingsRows([
        ['theme', 'dark'],
        ['lang', 'de']
      ])
    ).toEqual([
      { key: 'theme', value: 'dark', masked: false },
      { key: 'lang', value: 'de', masked: false }
    ]);
  });

  it('takes an object of members too and ignores malformed pairs', () => {
    expect(settingsRows({ a: '1', b: 2 }).map((r) => r.value)).toEqual(['1', '2']);
    expect(settingsRows([['ok', 'x'], 'junk', [3, 'y']]).map((r) => r.key)).toEqual(['ok']);
    expect(settingsRows(null)).toEqual([]);
  });

  it.each([
    ['github_token', true],
    ['apiKey', true],
    ['api-key', true],
    ['db.password', true],
    ['smtp_pass', true],
    ['client_secret', true],
    ['KEY', true],
    // Inside a word too: what holds one of them may hold a secret.
    ['apikey', true],
    ['authtoken', true],
    ['credentials', true],
    ['secret', true],
    ['update_token', true],
    ['SMTPPASSWORD', true],
    ['ssh_privatekey', true],
    ['db_passwd', true],
    ['keyboard_layout', true],
    ['monkey', true],
    ['tokenizer', true],
    // The short ones as words of the key, split at "_", "-", "." and a change of case.
    ['db_pwd', true],
    ['github_auth', true],
    ['private_pat', true],
    ['privatePat', true],
    ['gitlab-pat', true],
    ['proxy.auth', true],
    ['DB_PWD', true],
    // A passphrase, a run of capitals before a word, a digit after one, bearers and cookies.
    ['gpg_passphrase', true],
    ['DBPwd', true],
    ['db_pwd2', true],
    ['SMTPPass', true],
    ['pwd2_backup', true],
    ['bearer', true],
    ['api_bearer', true],
    ['session_cookie', true],
    ['cookieJar', true],
    ['auth_jwt', true],
    ['sessionJwt', true],
    ['passage', false],
    ['author', false],
    ['oauth_client', false],
    ['project_path', false],
    ['compat_mode', false],
    ['patch_level', false],
    ['update_host', false],
    ['active_session_id', false],
    ['agent_mode', false],
    ['theme', false],
    ['password_hint_shown', true],
    ['http2_enabled', false],
    ['DBHost', false],
    ['mp3_bitrate', false]
  ])('%s is a secret: %s', (key, secret) => {
    expect(isSecretKey(key)).toBe(secret);
    const [row] = settingsRows([[key, 'hunter2']]);
    expect(row.value).toBe(secret ? MASK : 'hunter2');
  });
});

const models: ModelInfo[] = [
  { id: 'opus', name: 'Claude Opus', description: '' },
  { id: 'sonnet', name: 'Claude Sonnet', description: '' }
];
const commands: SlashCommand[] = [
  { name: 'model', description: 'Modell wählen (Opus, Sonnet)', category: 'builtin', source: 'builtin' },
  { name: 'deploy', description: 'Ausrollen', category: 'custom', source: '/home/u/.claude/commands/deploy.md' },
  { name: 'pdf', description: 'PDFs', category: 'skill', source: '/home/u/.claude/skills/pdf' }
];
const hooks = [{ name: 'session-log', event: 'SessionStart', enabled: true, description: '' }];
const base = { category: 'general', models, commands, hooks };

describe('settings search', () => {
  it('no search: the category decides', () => {
    expect(visibleSections({ ...base, search: '' })).toEqual({
      modes: true,
      appearance: true,
      model: false,
      commands: false,
      hooks: false,
      permissions: false,
      about: false
    });
    expect(visibleSections({ ...base, category: 'hooks', search: '' }).hooks).toBe(true);
  });

  it('"opus" shows models and the model command, not modes, hooks or the theme', () => {
    const s = visibleSections({ ...base, search: 'opus' });
    expect(s).toMatchObject({ model: true, commands: true, modes: false, hooks: false, appearance: false });
  });

  it.each([
    ['perm', 'permissions'],
    ['rechtig', 'permissions'],
    ['update', 'about'],
    ['über', 'about'],
    ['VERSION', 'about'],
    ['hand', 'modes'],
    ['sessionstart', 'hooks']
  ])('"%s" shows %s', (search, section) => {
    expect(visibleSections({ ...base, search })[section as 'about']).toBe(true);
  });

  it('"theme" matches nothing', () => {
    expect(Object.values(visibleSections({ ...base, search: 'theme' })).some(Boolean)).toBe(false);
  });

  it('the chosen category stays visible during a search', () => {
    expect(visibleSections({ ...base, category: 'hooks', search: 'zzz' }).hooks).toBe(true);
  });

  it('counts, source tags and prices', () => {
    expect(commandCounts(commands)).toEqual({ builtin: 1, custom: 1, skill: 1 });
    expect(sourceTag('/home/u/.claude/commands/deploy.md')).toBe('deploy.md');
    expect(sourceTag('builtin')).toBeNull();
    expect(modelPrices('haiku')).toEqual({ input: '$0.25', output: '$1.25' });
    expect(modelPrices('other')).toBeNull();
  });
});
