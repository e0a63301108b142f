// The service's base address this build is made for.
export const BUILD_API = 'http://localhost:8790';
