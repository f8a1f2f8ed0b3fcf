// Validates an OpenAPI document against the official schema of its version, offline. Prints one
// JSON line: {"valid":true,"version":"3.1"} or {"valid":false,"errors":[...]}; exits 0 when valid.
import { readFileSync } from "node:fs";
import { Validator } from "@seriousme/openapi-schema-validator";

const [file] = process.argv.slice(2);
const validator = new Validator();
const result = await validator.validate(JSON.parse(readFileSync(file, "utf8")));
console.log(JSON.stringify({ valid: result.valid, version: validator.version, errors: result.errors ?? [] }));
process.exit(result.valid ? 0 : 1);
