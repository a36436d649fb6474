// A locked or missing keyring makes the secret store fail within its timeout instead of hanging.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startFullStack } from "../harness/index.mjs";

for (const keyring of ["locked", false]) {
  test(`secret store with ${keyring === false ? "no Secret Service" : "a locked keyring"} fails`, async () => {
    const stack = await startFullStack({ displayOptions: { keyring }, env: { HINTO_SECRET_TIMEOUT_MS: "3000" } });
    try {
      const set = await stack.host.call("secret.set", { name: "hinto_token", value: "secret-value" });
      assert.equal(set.ok, false);
      assert.doesNotMatch(set.error, /secret-value/, "the value never appears in errors");
      if (keyring === false) assert.equal((await stack.host.call("secret.get", { name: "hinto_token" })).ok, false);
      else assert.match(set.error, /did not answer in time/);
      // The window keeps answering afterwards.
      assert.equal(await stack.host.invoke("window.is_visible"), true);
    } finally {
      await stack.stop();
    }
  });
}
