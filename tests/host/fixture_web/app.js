import { BUILD_API } from './env.js';
console.log(BUILD_API);
