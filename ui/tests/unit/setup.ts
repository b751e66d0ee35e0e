import "../../src/zod-setup";
