// A real MCP client (the official TypeScript SDK over stdio) against the
// built tolm-desktop-mcp, with the seed queue in a temporary data directory.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const buildDir = process.env.TOLM_BUILD_DIR || path.join(root, "build");
const binary = path.join(buildDir, "mcp-helper", "tolm-desktop-mcp");

const TENANT = "01HZX3V6Q8M2K5N7P9R1S3T5V7";
const MEMBER = "01HZX3V6Q8M2K5N7P9R1S3T5W8";

function makeHome({ marker }) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tolm-sdk-"));
  const data = path.join(home, ".local", "share", "app.tolm.desktop");
  if (marker) {
    fs.mkdirSync(data, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(data, "stories-sources.enabled"), `${TENANT}/${MEMBER}\n`, { mode: 0o600 });
  }
  return { home, data, queue: path.join(data, "story-seeds", TENANT, MEMBER) };
}

async function connect(home, clientName = "claude-code-sdk-test") {
  const transport = new StdioClientTransport({
    command: binary,
    args: [],
    cwd: home,
    env: { HOME: home, PATH: "/usr/bin:/bin" },
    stderr: "pipe",
  });
  let events = "";
  transport.stderr?.on("data", (chunk) => {
    events += chunk.toString();
  });
  const client = new Client({ name: clientName, version: "1.0.0" });
  await client.connect(transport);
  // The log goes to standard error, a pipe of its own: a line can reach us
  // after the reply that followed it on standard output.
  const waitForEvent = async (pattern, timeoutMs = 5000) => {
    const end = Date.now() + timeoutMs;
    while (!pattern.test(events) && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
    return events;
  };
  return { client, events: () => events, waitForEvent };
}

const text = (result) => result.content.map((c) => c.text).join("");
const mode = (p) => fs.statSync(p).mode & 0o777;

describe("tolm-desktop-mcp through the MCP SDK", () => {
  let fixture;
  let conn;

  before(async () => {
    assert.ok(fs.existsSync(binary), `build the helper first: ${binary}`);
    fixture = makeHome({ marker: true });
    conn = await connect(fixture.home);
  });

  after(async () => {
    await conn?.client.close();
    fs.rmSync(fixture.home, { recursive: true, force: true });
  });

  test("negotiates and describes itself", () => {
    const info = conn.client.getServerVersion();
    assert.equal(info.name, "tolm-desktop-mcp");
    assert.equal(info.version, "1.1.0");
    assert.equal(info.title, "tolm Stories");
    assert.deepEqual(conn.client.getServerCapabilities(), {
      prompts: { listChanged: false },
      tools: { listChanged: false },
    });
    assert.match(conn.client.getInstructions(), /^tolm-stories saves story seeds on this computer/);
  });

  test("lists the one tool and the one prompt", async () => {
    const { tools } = await conn.client.listTools();
    assert.equal(tools.length, 1);
    assert.equal(tools[0].name, "save_story_seed");
    assert.deepEqual(tools[0].inputSchema.required, ["title", "what_happened"]);
    assert.deepEqual(tools[0].inputSchema.properties.via.enum, ["hook", "ask", "manual"]);
    assert.equal(tools[0].annotations.readOnlyHint, false);

    const { prompts } = await conn.client.listPrompts();
    assert.deepEqual(prompts.map((p) => p.name), ["story-seed"]);
    const prompt = await conn.client.getPrompt({ name: "story-seed" });
    assert.equal(prompt.messages.length, 1);
    assert.equal(prompt.messages[0].role, "user");
    const body = prompt.messages[0].content.text;
    assert.ok(body.startsWith("Save the work from this session as a story seed for tolm"));
    assert.ok(body.endsWith('review it in tolm \u2192 Story sources.\n\nPass `via`: "ask".'));
    await assert.rejects(conn.client.getPrompt({ name: "Story-Seed" }), (err) => {
      assert.equal(err.code, -32602);
      assert.match(err.message, /Unknown prompt: Story-Seed/);
      return true;
    });
  });

  test("saves a seed with the exact bytes and modes", async () => {
    const result = await conn.client.callTool({
      name: "save_story_seed",
      arguments: {
        title: "  Faster sign-in  ",
        what_happened: "Claude built a cache; sign-in takes half the time.",
        decision: "I chose to cache per workspace.",
        via: "ask",
        open_questions: ["How many members noticed?", "   "],
      },
    });
    assert.equal(result.isError, false);
    assert.equal(text(result), "Saved on this computer. Review it in tolm \u2192 Story sources.");

    const files = fs.readdirSync(fixture.queue);
    assert.equal(files.length, 1);
    assert.match(files[0], /^[0-7][0-9A-HJKMNP-TV-Z]{25}\.json$/);
    const file = path.join(fixture.queue, files[0]);
    const bytes = fs.readFileSync(file, "utf8");
    const createdAt = JSON.parse(bytes).created_at;
    assert.match(createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.equal(
      bytes,
      '{"version":2,"title":"Faster sign-in","what_happened":"Claude built a cache; sign-in takes half the time.",' +
        `"why_it_mattered":"","open_questions":["How many members noticed?"],"created_at":"${createdAt}",` +
        '"agent":"claude-code","decision":"I chose to cache per workspace.","via":"ask","written_by":"agent"}',
    );
    assert.equal(mode(file), 0o600);
    for (const dir of [fixture.data, path.dirname(path.dirname(fixture.queue)), path.dirname(fixture.queue), fixture.queue])
      assert.equal(mode(dir), 0o700, dir);
    assert.match(await conn.waitForEvent(/save_story_seed outcome=saved queued=1\n/), /tolm-desktop-mcp: save_story_seed outcome=saved queued=1\n/);
  });

  test("refuses bad arguments as tool errors and writes nothing", async () => {
    const cases = [
      [{ what_happened: "w" }, "`title` is required and can't be blank."],
      [{ title: "t", what_happened: "w", pr_number: 12.5 }, "`pr_number` must be a whole number."],
      [{ title: "t", what_happened: "w", via: "HOOK" }, '`via` must be "hook", "ask" or "manual".'],
      [
        { title: "x".repeat(121), what_happened: "w" },
        "`title` is longer than 120 characters. Shorten it and save again \u2014 nothing was cut or saved.",
      ],
      [
        { title: "t", what_happened: "w", open_questions: ["1", "2", "3", "4", "5", "6"] },
        "`open_questions` has more than 5 items. Keep the 5 that matter most and save again.",
      ],
    ];
    for (const [args, message] of cases) {
      const result = await conn.client.callTool({ name: "save_story_seed", arguments: args });
      assert.equal(result.isError, true);
      assert.equal(text(result), message);
    }
    assert.equal(fs.readdirSync(fixture.queue).length, 1);
    await assert.rejects(conn.client.callTool({ name: "Save_Story_Seed", arguments: {} }), (err) => {
      assert.equal(err.code, -32602);
      assert.match(err.message, /Unknown tool: Save_Story_Seed/);
      return true;
    });
  });
});

test("with Story sources off the tool says so", async () => {
  const fixture = makeHome({ marker: false });
  const conn = await connect(fixture.home, "Claude Desktop");
  try {
    const result = await conn.client.callTool({ name: "save_story_seed", arguments: { title: "t", what_happened: "w" } });
    assert.equal(result.isError, true);
    assert.equal(text(result), "Story sources are off in tolm");
    assert.equal(fs.existsSync(fixture.data), false);
    assert.match(await conn.waitForEvent(/initialize agent=claude-desktop\n/), /initialize agent=claude-desktop\n/);
  } finally {
    await conn.client.close();
    fs.rmSync(fixture.home, { recursive: true, force: true });
  }
});
