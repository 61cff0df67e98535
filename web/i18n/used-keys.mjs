// The catalog keys the interface's sources hand to `translate` and
// `translateCount`, found by reading the sources with the TypeScript
// compiler: a key written at the call (also in either branch of a
// condition or beside `??` and `||`), a constant or table the call reads
// (every text of the table), a variable and what is assigned to it, what a
// function it calls returns, and a member of an interface with every value
// the object literals of that interface give it. What only exists at run
// time (a prop passed down, a reply's member) cannot be followed and is
// left out.
import path from "node:path";

import ts from "typescript";

const CALLS = new Map([
  ["translate", [0]],
  ["translateCount", [1, 2]],
]);

/** Every .ts/.tsx file under `folder` but tests and test support. */
export function interfaceSources(folder, fs) {
  const files = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !/\.tsx?$/.test(entry.name) || /\.test\.tsx?$/.test(entry.name)) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    if (file.split(path.sep).includes("testing")) continue;
    files.push(file);
  }
  return files.sort();
}

function unwrap(node) {
  while (
    ts.isParenthesizedExpression(node) ||
    ts.isAsExpression(node) ||
    ts.isSatisfiesExpression(node) ||
    ts.isNonNullExpression(node) ||
    ts.isTypeAssertionExpression(node)
  )
    node = node.expression;
  return node;
}

/** The keys found in `files`: a map from key to the places that use it. */
export function usedKeys(files) {
  const program = ts.createProgram(files, {
    jsx: ts.JsxEmit.ReactJSX,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    allowImportingTsExtensions: true,
    noEmit: true,
    skipLibCheck: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const keys = new Map();

  function symbolOf(node) {
    let symbol = checker.getSymbolAtLocation(node);
    if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
    return symbol;
  }

  // The texts an expression can give, followed through the declarations it
  // names; `seen` stops a declaration from being read twice.
  function texts(node, seen, out) {
    node = unwrap(node);
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
      out.add(node.text);
    } else if (ts.isConditionalExpression(node)) {
      texts(node.whenTrue, seen, out);
      texts(node.whenFalse, seen, out);
    } else if (
      ts.isBinaryExpression(node) &&
      (node.operatorToken.kind === ts.SyntaxKind.QuestionQuestionToken ||
        node.operatorToken.kind === ts.SyntaxKind.BarBarToken)
    ) {
      texts(node.left, seen, out);
      texts(node.right, seen, out);
    } else if (ts.isObjectLiteralExpression(node)) {
      for (const property of node.properties)
        if (ts.isPropertyAssignment(property)) texts(property.initializer, seen, out);
    } else if (ts.isArrayLiteralExpression(node)) {
      for (const element of node.elements) texts(element, seen, out);
    } else if (ts.isElementAccessExpression(node)) {
      texts(node.expression, seen, out);
    } else if (ts.isIdentifier(node) || ts.isPropertyAccessExpression(node)) {
      declared(symbolOf(node), seen, out);
    } else if (ts.isCallExpression(node)) {
      declared(symbolOf(node.expression), seen, out, true);
    }
  }

  // What the program's sources give a symbol besides its declaration: the
  // values assigned to a variable, and the members written in the object
  // literals that fill an interface's property. Gathered once.
  let given;
  function givenTo(symbol) {
    if (!given) {
      given = new Map();
      const add = (target, value) => {
        if (target) given.set(target, [...(given.get(target) ?? []), value]);
      };
      for (const file of files) {
        const visit = (node) => {
          if (
            ts.isBinaryExpression(node) &&
            node.operatorToken.kind === ts.SyntaxKind.EqualsToken &&
            ts.isIdentifier(node.left)
          )
            add(symbolOf(node.left), node.right);
          if (ts.isPropertyAssignment(node) && ts.isObjectLiteralExpression(node.parent)) {
            const contextual = checker.getContextualType(node.parent);
            const name = node.name.getText();
            for (const type of contextual?.isUnion() ? contextual.types : contextual ? [contextual] : [])
              add(type.getProperty?.(name), node.initializer);
          }
          ts.forEachChild(node, visit);
        };
        visit(program.getSourceFile(file));
      }
    }
    return given.get(symbol) ?? [];
  }

  function declared(symbol, seen, out, called = false) {
    if (!called && symbol && !seen.has(symbol)) {
      seen.add(symbol);
      for (const value of givenTo(symbol)) texts(value, seen, out);
    }
    for (const declaration of symbol?.declarations ?? []) {
      if (seen.has(declaration) || declaration.getSourceFile().isDeclarationFile) continue;
      seen.add(declaration);
      let body = declaration;
      if (ts.isVariableDeclaration(declaration) || ts.isPropertyAssignment(declaration)) {
        if (!declaration.initializer) continue;
        body = unwrap(declaration.initializer);
        if (!called || !(ts.isArrowFunction(body) || ts.isFunctionExpression(body))) {
          if (!called) texts(body, seen, out);
          continue;
        }
      }
      if (called && ts.isFunctionLike(body) && body.body) returned(body.body, seen, out);
    }
  }

  // What a function's body returns, without entering the functions inside it.
  function returned(body, seen, out) {
    if (!ts.isBlock(body)) return texts(body, seen, out);
    const visit = (node) => {
      if (ts.isFunctionLike(node)) return;
      if (ts.isReturnStatement(node) && node.expression) texts(node.expression, seen, out);
      ts.forEachChild(node, visit);
    };
    ts.forEachChild(body, visit);
  }

  for (const file of files) {
    const source = program.getSourceFile(file);
    const visit = (node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && CALLS.has(node.expression.text)) {
        const where = source.getLineAndCharacterOfPosition(node.getStart(source));
        const place = `${path.relative(process.cwd(), file)}:${where.line + 1}`;
        for (const index of CALLS.get(node.expression.text)) {
          const argument = node.arguments[index];
          if (!argument) continue;
          const found = new Set();
          texts(argument, new Set(), found);
          for (const key of found) keys.set(key, [...(keys.get(key) ?? []), place]);
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return keys;
}
